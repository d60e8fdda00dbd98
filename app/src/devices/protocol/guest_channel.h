#pragma once
// The control channel of a running sandbox: numbered requests of the guest
// channel protocol written one at a time on one connection, each answered by
// the reply with its sequence number within three seconds, read by a reader
// thread of its own. The channel also keeps the sandbox's terminal sessions,
// the session runs reuse, and the run lock that lets one run go at a time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "devices/protocol/guest_wire.h"
#include "devices/protocol/guest_stream.h"
#include "devices/runtime/sandbox_channel.h"

namespace elvast::devices {

class TerminalSession;

inline constexpr std::chrono::milliseconds kReplyTimeout{3'000};

// Replies as the reader thread cuts them from the stream; shared with it.
struct ReplyBox {
  using Reply = GuestReply;
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Reply> replies;
  std::optional<std::string> ended;  // why the reader stopped
  // The reader waits while two replies wait unread, so a guest that floods
  // the channel is held back instead of filling memory; `abandoned` releases
  // it once the channel is gone.
  std::condition_variable room;
  bool abandoned = false;
};

class GuestChannel final : public SandboxChannel {
 public:
  GuestChannel(GuestConnector connector, GuestStream control, std::shared_ptr<ReplyBox> replies);
  ~GuestChannel() override;

  bool closed() const override { return closed_; }
  std::optional<std::string> closed_reason() const override;
  std::optional<std::string> failure() const override;
  std::expected<ChannelReply, ApiError> request(std::string_view verb, const std::vector<std::string>& arguments,
                                                std::string_view payload) override;
  Json terminal_sessions(std::string_view sandbox_id) const override;
  void power_off(std::string_view reason) override;

  // One more connection to the same guest, for a terminal session.
  std::expected<GuestStream, ApiError> connect() const { return connector_(); }

  // The terminal sessions by id, ordered by their opening.
  std::mutex sessions_mutex;
  std::map<std::string, std::shared_ptr<TerminalSession>, std::less<>> sessions;
  // Held by a run for its whole command, so one run at a time types and polls.
  std::mutex run_lock;
  // The session runs reuse while it lives.
  std::mutex run_session_mutex;
  std::optional<std::string> run_session;

 private:
  void record_failure(const std::string& text);

  GuestConnector connector_;
  std::unique_ptr<GuestWriter> writer_;
  std::shared_ptr<ReplyBox> replies_;
  mutable std::mutex request_mutex_;
  std::optional<std::string> failure_;
  std::uint64_t next_sequence_ = 1;
  mutable std::mutex reason_mutex_;
  std::optional<std::string> closed_reason_;
  std::atomic<bool> closed_{false};
};

// Connects, announces the control stream, starts the reader and proves the
// guest alive with PING: one attempt.
std::expected<std::shared_ptr<GuestChannel>, ApiError> open_guest_channel(const GuestConnector& connector);

// Sends the verb with the encoded path first, then the further arguments.
std::expected<ChannelReply, ApiError> send_sandbox_path_command(SandboxChannel& channel, std::string_view verb,
                                                                std::string_view path,
                                                                std::vector<std::string> arguments = {},
                                                                std::string_view payload = {});

}  // namespace elvast::devices
