/*
 * Carries numbered requests to a guest over one connection and matches each with its reply.
 * request writes under a mutex and then waits on the shared ReplyBox, which a detached reader
 * thread fills. A transport or protocol failure is recorded once and fails every later request,
 * because the stream can no longer be matched to its requests. Destroying the channel is what ends
 * a reader that is still running.
 */
#include "devices/protocol/guest_channel.h"

#include <array>

#include <fmt/format.h>

#include "core/text.h"
#include "core/try.h"
#include "devices/protocol/terminal_sessions.h"
#include "devices/runtime/guest_errors.h"
#include "threads/named_thread.h"

namespace elvast::devices {
namespace {

constexpr std::size_t kRepliesWaiting = 2;
constexpr std::string_view kStoppedAnswering = "The sandbox stopped answering. Restart it to continue.";

// Cuts replies from the stream until it ends or breaks the protocol.
void run_channel_reader(std::unique_ptr<GuestReader> reader, std::shared_ptr<ReplyBox> box) {
  // Replies already buffered are cut before more bytes are received, since one receive may hold
  // several replies or only part of one.
  GuestReplyCutter cutter;
  std::array<char, 8'192> buffer{};
  auto finish = [&](std::string why) {
    std::lock_guard guard(box->mutex);
    box->ended = std::move(why);
    box->arrived.notify_all();
  };
  while (true) {
    auto step = cutter.next();
    if (auto* broken = std::get_if<GuestReplyCutter::Broken>(&step)) return finish(std::move(broken->why));
    if (auto* reply = std::get_if<GuestReply>(&step)) {
      std::unique_lock guard(box->mutex);
      // With two replies queued the reader holds a third and stops receiving, so the socket's
      // buffers fill and the guest's sends are held back.
      box->room.wait(guard, [&] { return box->replies.size() < kRepliesWaiting || box->abandoned; });
      if (box->abandoned) return;
      box->replies.push_back(std::move(*reply));
      box->arrived.notify_all();
      continue;
    }
    auto got = reader->receive(buffer);
    // A receive timeout only means the guest was quiet. Idle channels are normal, so the deadline
    // for a reply is kept in request instead.
    if (got && got->timed_out) continue;
    if (!got || got->bytes == 0) return finish(std::string(kStoppedAnswering));
    cutter.append(std::string_view(buffer.data(), got->bytes));
  }
}

}  // namespace

// Wakes a reader waiting for room. A reader blocked in receive is released afterwards, when the
// writer_ member is destroyed and shuts the socket down.
GuestChannel::~GuestChannel() {
  {
    std::lock_guard guard(replies_->mutex);
    replies_->abandoned = true;
  }
  replies_->room.notify_all();
}

GuestChannel::GuestChannel(GuestConnector connector, GuestStream control, std::shared_ptr<ReplyBox> replies)
    : connector_(std::move(connector)), writer_(std::move(control.writer)), replies_(std::move(replies)) {}

std::optional<std::string> GuestChannel::closed_reason() const {
  std::lock_guard guard(reason_mutex_);
  return closed_reason_;
}

std::optional<std::string> GuestChannel::failure() const {
  std::lock_guard guard(request_mutex_);
  return failure_;
}

// Call with request_mutex_ held. The first text stays, so later requests repeat the original
// cause.
void GuestChannel::record_failure(const std::string& text) {
  if (!failure_) failure_ = text;
}

// The mutex is held from write to reply, so one request is outstanding at a time and a second
// caller may wait out the first one's time limit. The first request without arguments or payload
// goes out as "1 PING\n" when the verb is PING.
std::expected<ChannelReply, ApiError> GuestChannel::request(std::string_view verb,
                                                            const std::vector<std::string>& arguments,
                                                            std::string_view payload) {
  std::lock_guard guard(request_mutex_);
  if (failure_) return std::unexpected(api_error(503, *failure_));
  const std::string sequence = std::to_string(next_sequence_++);
  std::string line = sequence + " " + std::string(verb);
  for (const auto& argument : arguments) line += " " + argument;
  line += "\n";
  const auto fail = [&](std::string text) {
    record_failure(text);
    return std::unexpected(api_error(503, text));
  };
  // A failed write may have left part of a request on the stream, so the channel cannot be used
  // again.
  if (!writer_->write_all(line) || (!payload.empty() && !writer_->write_all(payload))) {
    return fail(std::string(kStoppedAnswering));
  }
  std::unique_lock box(replies_->mutex);
  const bool answered = replies_->arrived.wait_for(box, kReplyTimeout, [&] {
    return !replies_->replies.empty() || replies_->ended.has_value();
  });
  // The failure has to last: a late reply to this request would otherwise be taken as the answer
  // to the next one.
  if (!answered) return fail("The sandbox did not answer in time.");
  // The queue is looked at before the end reason, so a reply that arrived just before the stream
  // ended is still delivered.
  if (replies_->replies.empty()) return fail(*replies_->ended);
  ReplyBox::Reply reply = std::move(replies_->replies.front());
  replies_->replies.pop_front();
  replies_->room.notify_all();
  box.unlock();
  if (reply.sequence != sequence) return fail("The sandbox sent an unexpected response.");
  // A refusal by the guest is an ordinary answer: it is not recorded, and the channel stays
  // usable. A refusal without fields counts as "io".
  if (!reply.ok) return std::unexpected(sandbox_file_error_message(reply.fields.empty() ? "io" : reply.fields[0]));
  return ChannelReply{std::move(reply.fields), std::move(reply.payload)};
}

Json GuestChannel::terminal_sessions(std::string_view sandbox_id) const {
  Json list = Json::array();
  for (const auto& session : list_terminal_sessions(const_cast<GuestChannel&>(*this))) {
    list.push_back(terminal_session_json(*session, sandbox_id));
  }
  return list;
}

// The guest is told first and the sessions are ended last. A repeated call keeps the first closed
// reason, though sessions still listed then are ended with the new one.
void GuestChannel::power_off(std::string_view reason) {
  ignore_failure(request("POWEROFF", {}, {}), "the channel is closed whether or not the guest heard it");
  closed_ = true;
  {
    std::lock_guard guard(reason_mutex_);
    if (!closed_reason_) closed_reason_ = std::string(reason);
  }
  for (const auto& session : list_terminal_sessions(*this)) end_terminal_session(*session, reason);
}

std::expected<std::shared_ptr<GuestChannel>, ApiError> open_guest_channel(const GuestConnector& connector) {
  auto stream = connector();
  if (!stream) return std::unexpected(stream.error());
  if (!stream->writer->write_all("CONTROL\n")) return std::unexpected(api_error(503, kStoppedAnswering));
  auto replies = std::make_shared<ReplyBox>();
  auto reader = std::make_shared<std::unique_ptr<GuestReader>>(std::move(stream->reader));
  // The shared holder keeps the lambda copyable, which capturing the unique_ptr itself would not.
  auto started = start_detached_thread(std::string(kSandboxControlThread),
                                       [reader, replies] { run_channel_reader(std::move(*reader), replies); });
  if (!started) {
    return std::unexpected(api_error(503, fmt::format("The sandbox channel could not start ({}).", started.error())));
  }
  auto channel = std::make_shared<GuestChannel>(connector, std::move(*stream), std::move(replies));
  // A failed PING drops the only reference to the channel, and its destructor lets the reader
  // thread end.
  if (auto ping = channel->request("PING", {}, {}); !ping) return std::unexpected(ping.error());
  return channel;
}

std::expected<ChannelReply, ApiError> send_sandbox_path_command(SandboxChannel& channel, std::string_view verb,
                                                                std::string_view path,
                                                                std::vector<std::string> arguments,
                                                                std::string_view payload) {
  // request joins arguments with plain spaces, so an unencoded space in the path would shift the
  // fields after it. The further arguments are sent as given.
  arguments.insert(arguments.begin(), channel_percent_encode(path));
  return channel.request(verb, arguments, payload);
}

}  // namespace elvast::devices
