/*
 * Keeps the host's side of a guest's terminal sessions, each with a connection of its own, a
 * bounded output buffer and a recorded end. Opening sends NEW over the channel and ATTACH on a new
 * connection; its writer then goes to the session and its reader to a detached thread that fills
 * the buffer until the connection ends. Callers follow the output by cursor and sleep on
 * output_changed until more arrives. State, writer and output have separate locks, and the state
 * lock may be taken inside the output lock, so the output lock must not be taken while holding the
 * state lock. Nothing here takes an ended session out of the channel's map, so its last output
 * stays readable.
 */
#include "devices/protocol/terminal_sessions.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "threads/named_thread.h"

namespace elvast::devices {
namespace {

constexpr std::string_view kEnded = "This terminal session has ended. Open a new one.";
constexpr std::string_view kConnectionEnded = "This terminal session ended.";

// Absent text becomes JSON null, which keeps it apart from an empty string.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// Reads the session's connection until it ends; a receive time-out is no end.
void terminal_output_reader(std::unique_ptr<GuestReader> reader, std::shared_ptr<TerminalSession> session) {
  std::array<char, 8'192> buffer{};
  while (true) {
    auto got = reader->receive(buffer);
    // A quiet terminal is normal; treating the time-out as an end would close every idle session.
    if (got && got->timed_out) continue;
    if (!got || got->bytes == 0) break;
    session->add_output(std::string_view(buffer.data(), got->bytes));
  }
  // If the session was closed on request before the connection ended, the reason recorded then
  // stays, as only the first end is kept.
  end_terminal_session(*session, kConnectionEnded);
}

// Reads the guest's answer to ATTACH: exactly "OK" before the line feed, the
// whole of it within the time of any answer, however slowly it comes.
bool attach_accepted(GuestReader& reader) {
  // Fixed once for the whole line; a fresh time-out for each byte would let a slow guest stretch
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
  std::string line;
  std::array<char, 1> byte{};
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Reads single bytes so that nothing after the line feed is consumed: terminal output may
    // follow at once and belongs to the reader thread.
    auto got = reader.receive(byte, left);
    if (!got || got->timed_out || got->bytes == 0) return false;
    if (byte[0] == '\n') return line == "OK";
    // A line feed must follow within 16 characters; a longer line is refused without reading on.
    if (line.size() == 16) return false;
    line += byte[0];
  }
}

// For requests that need a running shell. It refuses in order: a dead channel with 409, an unknown
// id with 404 and an ended session with 409. Reading output and closing use find_terminal_session
// instead, since both must work on ended sessions.
std::expected<std::shared_ptr<TerminalSession>, ApiError> live_session(GuestChannel& channel, std::string_view id) {
  if (auto alive = channel_alive(channel); !alive) return std::unexpected(alive.error());
  auto session = find_terminal_session(channel, id);
  if (!session) return std::unexpected(session.error());
  if (!(*session)->snapshot().live) return std::unexpected(api_error(409, kEnded));
  return session;
}

}  // namespace

// A channel counts as dead once it is closed or has failed. The recorded closing reason is
// preferred to the general message, and both come as 409.
std::expected<void, ApiError> channel_alive(const SandboxChannel& channel) {
  if (!channel.closed() && !channel.failure()) return {};
  if (auto reason = channel.closed_reason()) return std::unexpected(api_error(409, *reason));
  return std::unexpected(api_error(409, "The sandbox stopped answering. Restart it to continue."));
}

// Adds output at the back and drops the oldest bytes beyond the cap. The cursor counts all bytes
// ever added, and the first available cursor the bytes dropped, so their difference stays equal to
// the bytes kept. The caller must hold the session's output lock when the buffer belongs to a
// session.
void push_output_chunk(TerminalOutputBuffer& buffer, std::string_view bytes) {
  if (bytes.empty()) return;
  buffer.chunks.emplace_back(bytes);
  buffer.kept += bytes.size();
  buffer.cursor += bytes.size();
  while (buffer.kept > buffer.cap) {
    std::string& oldest = buffer.chunks.front();
    const std::uint64_t excess = buffer.kept - buffer.cap;
    std::uint64_t dropped = oldest.size();
    // Dropping the whole oldest chunk would leave less than the cap, so only the excess is cut off
    // its front. With a cap of 10 and chunks of 6 and 7 bytes, 3 bytes go, 10 stay and the first
    // available cursor becomes 3.
    if (buffer.kept - oldest.size() < buffer.cap) {
      dropped = excess;
      oldest.erase(0, static_cast<std::size_t>(excess));
    } else {
      buffer.chunks.pop_front();
    }
    buffer.kept -= dropped;
    buffer.first_available_cursor += dropped;
  }
}

// The session is live from construction, so it should be built only after the guest has accepted
// the attachment. It owns the writer until end() destroys it.
TerminalSession::TerminalSession(std::string session_id, std::string guest, std::uint32_t cols, std::uint32_t rows,
                                 std::unique_ptr<GuestWriter> writer)
    : id(std::move(session_id)), guest_id(std::move(guest)), created_at(now_timestamp()), writer_(std::move(writer)) {
  state_.cols = cols;
  state_.rows = rows;
  state_.live = true;
}

// Returns a copy made under the lock, so the live flag, end time and reason belong to the same
// moment.
SessionSnapshot TerminalSession::snapshot() const {
  std::lock_guard guard(state_mutex_);
  return state_;
}

// Only records the size; resize_terminal asks the guest first.
void TerminalSession::set_size(std::uint32_t cols, std::uint32_t rows) {
  std::lock_guard guard(state_mutex_);
  state_.cols = cols;
  state_.rows = rows;
}

// The lock is held for the whole write, so two inputs cannot mix. When the session has ended, the
// return value is still a success, so a caller must look at the flag before the result.
std::expected<void, std::string> TerminalSession::write(std::string_view bytes, bool& ended) {
  std::lock_guard guard(writer_mutex_);
  ended = !writer_;
  if (ended) return {};
  return writer_->write_all(bytes);
}

// May be called repeatedly and from several threads: the closing caller, a failed write and the
// reader thread can all get here. The three locks are taken one after another and not nested,
// which fits the order that read_terminal_output needs.
void TerminalSession::end(std::string_view reason) {
  {
    std::lock_guard guard(state_mutex_);
    // Only the first call records a time and a reason; later ones leave them as they are.
    if (state_.live) {
      state_.live = false;
      state_.ended_at = now_timestamp();
      state_.end_reason = std::string(reason);
    }
  }
  {
    std::lock_guard guard(writer_mutex_);
    // From here on write() reports the session as ended. A write in progress holds this lock, so
    // the writer is not destroyed under it.
    writer_.reset();
  }
  // A reader holds this lock from its look at the live flag until it sleeps. Taking it before
  // notifying means the reader either sees the ended state or is already asleep and gets woken.
  std::lock_guard guard(output_mutex);
  output_changed.notify_all();
}

void TerminalSession::add_output(std::string_view bytes) {
  std::lock_guard guard(output_mutex);
  push_output_chunk(output, bytes);
  output_changed.notify_all();
}

void end_terminal_session(TerminalSession& session, std::string_view reason) { session.end(reason); }

// Finds ended sessions as well as live ones. The shared pointer keeps the session alive after the
// map's lock is released.
std::expected<std::shared_ptr<TerminalSession>, ApiError> find_terminal_session(GuestChannel& channel,
                                                                                std::string_view id) {
  std::lock_guard guard(channel.sessions_mutex);
  auto found = channel.sessions.find(id);
  if (found == channel.sessions.end()) return std::unexpected(api_error(404, "Terminal session not found."));
  return found->second;
}

// Copies the pointers under the lock and sorts after releasing it, so that other callers wait only
// for the copy.
std::vector<std::shared_ptr<TerminalSession>> list_terminal_sessions(GuestChannel& channel) {
  std::vector<std::shared_ptr<TerminalSession>> sessions;
  {
    std::lock_guard guard(channel.sessions_mutex);
    for (const auto& [id, session] : channel.sessions) sessions.push_back(session);
  }
  std::sort(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) {
    // The id decides between sessions with the same creation time, so the order does not change
    // from call to call.
    return std::tie(a->created_at, a->id) < std::tie(b->created_at, b->id);
  });
  return sessions;
}

std::expected<std::shared_ptr<TerminalSession>, ApiError> open_terminal_session(GuestChannel& channel, std::string id,
                                                                                std::uint32_t cols, std::uint32_t rows) {
  if (auto alive = channel_alive(channel); !alive) return std::unexpected(alive.error());
  // Ended sessions stay in the map but take no place under the limit.
  std::size_t live_count = 0;
  for (const auto& session : list_terminal_sessions(channel)) live_count += session->snapshot().live ? 1 : 0;
  if (live_count >= kTerminalSessionLimit) {
    return std::unexpected(
        api_error(409, fmt::format("This sandbox supports {} terminal sessions at a time.", kTerminalSessionLimit)));
  }
  auto reply = channel.request("NEW", {std::to_string(cols), std::to_string(rows)}, {});
  if (!reply) return std::unexpected(reply.error());
  if (reply->fields.empty()) return std::unexpected(api_error(503, "The sandbox did not name the new session."));
  // The guest's own name for the session, used in requests to it; callers know the session by the
  // id passed in.
  const std::string guest_id = reply->fields[0];
  // Each session gets its own connection, so its output does not mix with the replies on the
  // channel.
  auto stream = channel.connect();
  if (!stream) return std::unexpected(stream.error());
  if (!stream->writer->write_all("ATTACH " + guest_id + "\n")) {
    return std::unexpected(api_error(503, "The sandbox stopped answering. Restart it to continue."));
  }
  // The answer must be read before the reader thread exists, or the two would compete for the same
  // bytes.
  if (!attach_accepted(*stream->reader)) {
    ignore_failure(channel.request("CLOSE", {guest_id}, {}),
                   "the refusal is the failure reported; the guest ends a session nobody attached to");
    return std::unexpected(api_error(503, "The sandbox refused the terminal session."));
  }
  auto session = std::make_shared<TerminalSession>(std::move(id), guest_id, cols, rows, std::move(stream->writer));
  {
    std::lock_guard guard(channel.sessions_mutex);
    // Registered before the thread starts, so the session can be found by the time its first
    // output arrives.
    channel.sessions[session->id] = session;
  }
  // Capturing the unique pointer directly would make the lambda move-only; the shared holder keeps
  // it copyable, and the thread moves the reader out when it runs.
  auto reader = std::make_shared<std::unique_ptr<GuestReader>>(std::move(stream->reader));
  // The thread shares ownership of the session, which therefore lives at least as long as its
  // connection is being read.
  auto started = start_detached_thread(std::string(kSandboxSessionThread),
                                       [reader, session] { terminal_output_reader(std::move(*reader), session); });
  if (!started) {
    return std::unexpected(api_error(503, fmt::format("The terminal session could not start ({}).", started.error())));
  }
  return session;
}

std::expected<Json, ApiError> write_terminal_input(GuestChannel& channel, std::string_view id, std::string_view input) {
  if (auto alive = channel_alive(channel); !alive) return std::unexpected(alive.error());
  auto session = find_terminal_session(channel, id);
  if (!session) return std::unexpected(session.error());
  // Input over the limit is refused as a whole, so no part of it reaches the shell.
  if (input.size() > kTerminalInputLimit) {
    return std::unexpected(api_error(413, "That input is larger than one terminal write allows."));
  }
  bool ended = false;
  auto written = (*session)->write(input, ended);
  if (ended) return std::unexpected(api_error(409, kEnded));
  if (!written) {
    // A failed write ends the session, so later input gets a 409 without trying the connection
    // again.
    end_terminal_session(**session, kConnectionEnded);
    return std::unexpected(api_error(409, "This terminal session is no longer connected."));
  }
  return Json{{"sessionId", id}, {"bytes", input.size()}, {"accepted", true}};
}

// Returns the output from cursor "after" on, waiting up to the given time if there is none yet. It
// does not ask whether the channel is alive, so what an ended session printed can still be read.
std::expected<Json, ApiError> read_terminal_output(GuestChannel& channel, std::string_view id, std::uint64_t after,
                                                   std::chrono::milliseconds wait) {
  auto found = find_terminal_session(channel, id);
  if (!found) return std::unexpected(found.error());
  TerminalSession& session = **found;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock guard(session.output_mutex);
  std::string bytes;
  SessionSnapshot snapshot;
  while (true) {
    const TerminalOutputBuffer& buffer = session.output;
    // A cursor older than the buffer is moved up to the first byte still kept, and the answer then
    // says it was trimmed.
    const std::uint64_t start = std::max(after, buffer.first_available_cursor);
    bytes.clear();
    if (start < buffer.cursor) {
      // Bytes to pass over before copying. With the first available cursor at 3, chunks of 3 and 7
      // bytes and a start of 8, skip is 5: the first chunk uses up 3, and copying begins at index
      // 2 of the second, giving 5 bytes.
      std::uint64_t skip = start - buffer.first_available_cursor;
      for (const auto& chunk : buffer.chunks) {
        if (skip >= chunk.size()) {
          skip -= chunk.size();
          continue;
        }
        bytes.append(chunk, static_cast<std::size_t>(skip));
        skip = 0;
      }
    }
    // Taken with the output lock still held, so an end that comes after this look must wait for
    // that lock and its wake-up is not lost.
    snapshot = session.snapshot();
    if (!bytes.empty() || !snapshot.live || std::chrono::steady_clock::now() >= deadline) break;
    // Releases the lock while asleep. The loop checks everything again after waking, so a wake-up
    // without new output does no harm.
    session.output_changed.wait_until(guard, deadline);
  }
  // The lock is held again or still, so the cursor reported is the end of the bytes gathered above
  // and can be passed as the next "after".
  const TerminalOutputBuffer& buffer = session.output;
  return Json{{"sessionId", id},
              {"state", snapshot.live ? "live" : "ended"},
              {"cursor", buffer.cursor},
              {"trimmed", after < buffer.first_available_cursor},
              {"base64", base64_encode(bytes)},
              {"endReason", optional_text(snapshot.end_reason)},
              {"cols", snapshot.cols},
              {"rows", snapshot.rows},
              {"live", snapshot.live}};
}

std::expected<std::shared_ptr<TerminalSession>, ApiError> resize_terminal(GuestChannel& channel, std::string_view id,
                                                                          std::uint32_t cols, std::uint32_t rows) {
  auto session = live_session(channel, id);
  if (!session) return session;
  // The guest is asked first; if it refuses, the recorded size stays as it was.
  auto reply = channel.request("RESIZE", {(*session)->guest_id, std::to_string(cols), std::to_string(rows)}, {});
  if (!reply) return std::unexpected(reply.error());
  (*session)->set_size(cols, rows);
  return session;
}

std::expected<std::shared_ptr<TerminalSession>, ApiError> signal_terminal(GuestChannel& channel, std::string_view id,
                                                                          std::string_view signal) {
  auto session = live_session(channel, id);
  if (!session) return session;
  // Changes nothing in the session here. If the shell ends because of the signal, the reader
  // thread records that once the connection ends.
  auto reply = channel.request("SIGNAL", {(*session)->guest_id, std::string(signal)}, {});
  if (!reply) return std::unexpected(reply.error());
  return session;
}

// Also accepts a session that has already ended, whose first end time and reason then remain.
std::expected<std::shared_ptr<TerminalSession>, ApiError> close_terminal_session(GuestChannel& channel,
                                                                                 std::string_view id) {
  auto session = find_terminal_session(channel, id);
  if (!session) return session;
  // A dead channel cannot answer, so the session is only ended on this side.
  if (!channel.closed() && !channel.failure()) {
    auto reply = channel.request("CLOSE", {(*session)->guest_id}, {});
    // A 404 means the guest no longer has the session, which is as good as closed. Any other error
    // returns before the session is ended here, so closing can be tried again.
    if (!reply && reply.error().status != 404) return std::unexpected(reply.error());
  }
  end_terminal_session(**session, "This terminal session was closed.");
  return session;
}

Json terminal_session_json(const TerminalSession& session, std::string_view environment_id) {
  // Taken before the output lock, so the state may be slightly older than the byte counts beside
  // it.
  const SessionSnapshot snapshot = session.snapshot();
  std::lock_guard guard(session.output_mutex);
  // The output count covers everything ever printed, the retained count only what the buffer still
  // holds: after 13 bytes under a cap of 10 they are 13 and 10.
  return Json{{"id", session.id},
              {"environmentId", environment_id},
              {"state", snapshot.live ? "live" : "ended"},
              {"cols", snapshot.cols},
              {"rows", snapshot.rows},
              {"createdAt", session.created_at},
              {"endedAt", optional_text(snapshot.ended_at)},
              {"endReason", optional_text(snapshot.end_reason)},
              {"cursor", session.output.cursor},
              {"firstAvailableCursor", session.output.first_available_cursor},
              {"reconnectable", snapshot.live},
              {"outputBytes", session.output.cursor},
              {"retainedBytes", session.output.kept}};
}

}  // namespace elvast::devices
