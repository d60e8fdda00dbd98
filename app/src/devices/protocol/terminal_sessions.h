#pragma once
// Interactive shells the guest runs inside a sandbox. A session is made with
// NEW on the control channel and carried by a connection of its own that,
// after ATTACH, holds only terminal bytes. Its output is kept in a bounded
// buffer that readers follow by cursor, so a page can poll, reconnect and
// learn how much it missed.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "devices/protocol/guest_channel.h"

namespace elvast::devices {

inline constexpr std::uint64_t kTerminalOutputCap = 256 << 10;
inline constexpr std::size_t kTerminalSessionLimit = 6;
inline constexpr std::size_t kTerminalInputLimit = 16'384;

struct TerminalOutputBuffer {
  std::deque<std::string> chunks;
  std::uint64_t cap = kTerminalOutputCap;
  std::uint64_t kept = 0;
  std::uint64_t first_available_cursor = 0;
  std::uint64_t cursor = 0;
};

// Appends a chunk and drops the oldest bytes beyond the cap, to the byte.
void push_output_chunk(TerminalOutputBuffer& buffer, std::string_view bytes);

struct SessionSnapshot {
  std::optional<std::string> ended_at;
  std::optional<std::string> end_reason;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  bool live = false;
};

class TerminalSession {
 public:
  TerminalSession(std::string id, std::string guest_id, std::uint32_t cols, std::uint32_t rows,
                  std::unique_ptr<GuestWriter> writer);

  const std::string id;
  const std::string guest_id;
  const std::string created_at;

  SessionSnapshot snapshot() const;
  void set_size(std::uint32_t cols, std::uint32_t rows);
  // False once the session ended (no writer left); the error text otherwise.
  std::expected<void, std::string> write(std::string_view bytes, bool& ended);
  // Keeps the first end; drops the connection and wakes every reader.
  void end(std::string_view reason);
  void add_output(std::string_view bytes);

  mutable std::mutex output_mutex;
  std::condition_variable output_changed;
  TerminalOutputBuffer output;

 private:
  mutable std::mutex state_mutex_;
  SessionSnapshot state_;
  std::mutex writer_mutex_;
  std::unique_ptr<GuestWriter> writer_;
};

std::expected<std::shared_ptr<TerminalSession>, ApiError> open_terminal_session(GuestChannel& channel, std::string id,
                                                                                std::uint32_t cols, std::uint32_t rows);
std::expected<Json, ApiError> write_terminal_input(GuestChannel& channel, std::string_view id, std::string_view input);
std::expected<Json, ApiError> read_terminal_output(GuestChannel& channel, std::string_view id, std::uint64_t after,
                                                   std::chrono::milliseconds wait);
std::expected<std::shared_ptr<TerminalSession>, ApiError> resize_terminal(GuestChannel& channel, std::string_view id,
                                                                          std::uint32_t cols, std::uint32_t rows);
std::expected<std::shared_ptr<TerminalSession>, ApiError> signal_terminal(GuestChannel& channel, std::string_view id,
                                                                          std::string_view signal);
std::expected<std::shared_ptr<TerminalSession>, ApiError> close_terminal_session(GuestChannel& channel,
                                                                                 std::string_view id);
// 404 "Terminal session not found."
std::expected<std::shared_ptr<TerminalSession>, ApiError> find_terminal_session(GuestChannel& channel,
                                                                                std::string_view id);
// Ordered by their opening time, then by id.
std::vector<std::shared_ptr<TerminalSession>> list_terminal_sessions(GuestChannel& channel);
void end_terminal_session(TerminalSession& session, std::string_view reason);
Json terminal_session_json(const TerminalSession& session, std::string_view environment_id);

// Success while the channel is neither closed nor failed; 409 otherwise.
std::expected<void, ApiError> channel_alive(const SandboxChannel& channel);

}  // namespace elvast::devices
