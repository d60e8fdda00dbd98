/*
 * Talks to the browser in NUL-terminated JSON messages over two descriptors, one for each
 * direction. Callers write commands from their own threads, while a single reader thread cuts the
 * incoming bytes into messages and hands each to a waiting reply handler, found by id, or to the
 * event handler. The map of waiting handlers is shared by both sides under its own lock, and
 * handlers are moved out of it before they run. When reading ends, whatever still waits is failed.
 */
#include "platform/chromium/devtools_client.h"

#include <poll.h>

#include <future>

#include "platform/chromium/protocol_message.h"

namespace elvast::chromium {

DevToolsClient::DevToolsClient(UniqueFd to_browser, UniqueFd from_browser, EventHandler on_event,
                               std::function<void()> on_closed)
    : to_browser_(std::move(to_browser)),
      from_browser_(std::move(from_browser)),
      on_event_(std::move(on_event)),
      on_closed_(std::move(on_closed)) {
  if (auto wake = make_pipe()) {
    wake_read_ = std::move(wake->read_end);
    wake_write_ = std::move(wake->write_end);
  }
  // Started last, because the reader polls the wake pipe set up just above.
  reader_ = std::thread([this] { read_messages(); });
}

DevToolsClient::~DevToolsClient() {
  // The wake pipe ends the reader even when the browser keeps its end open.
  wake_write_.reset();
  // The reader fails waiting commands and calls on_closed_ on its way out, so those handlers can
  // still run during this join.
  if (reader_.joinable()) reader_.join();
}

void DevToolsClient::send(std::string_view method, Json params, std::string_view session_id, ReplyHandler reply) {
  std::int64_t id = 0;
  {
    // The handler is stored before closed_ is checked, while the reader sets closed_ before it
    // drains the map. A command racing with the close is therefore failed by one side or the
    // other.
    std::lock_guard lock(pending_mutex_);
    id = next_id_++;
    if (reply) pending_.emplace(id, std::move(reply));
  }
  Json message = {{"id", id}, {"method", method}, {"params", params.is_null() ? Json::object() : std::move(params)}};
  if (!session_id.empty()) message["sessionId"] = session_id;
  std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  // JSON escapes control characters inside strings, so this byte can only mark the end of a
  // message.
  text.push_back('\0');
  bool written = false;
  if (!closed_) {
    std::lock_guard lock(write_mutex_);
    written = to_browser_.write_all(text).has_value();
  }
  if (written) return;
  ReplyHandler failed;
  {
    std::lock_guard lock(pending_mutex_);
    // The reader may have drained the map already; whoever removes the entry runs the handler, so
    // it runs once.
    if (auto found = pending_.find(id); found != pending_.end()) {
      failed = std::move(found->second);
      pending_.erase(found);
    }
  }
  if (failed) failed(std::unexpected("The browser has closed."));
}

// Blocks until the reader thread delivers the answer, so calling it from an event or reply handler
// on that thread would only time out. The promise is shared because a late answer may still set it
// after the caller has left.
Result<Json> DevToolsClient::call(std::string_view method, Json params, std::string_view session_id,
                                  std::chrono::milliseconds timeout) {
  auto answer = std::make_shared<std::promise<Result<Json>>>();
  auto future = answer->get_future();
  send(method, std::move(params), session_id, [answer](Result<Json> result) { answer->set_value(std::move(result)); });
  if (future.wait_for(timeout) != std::future_status::ready) {
    return std::unexpected(fmt::format("The browser did not answer {} in time.", method));
  }
  return future.get();
}

void DevToolsClient::read_messages() {
  std::string buffer;
  std::vector<char> chunk(1 << 20);
  for (;;) {
    pollfd fds[2] = {{from_browser_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Closing the write end shows up as a hang-up, not as readable data, so any flag counts.
    if (fds[1].revents != 0) break;
    auto got = from_browser_.read_some(chunk);
    if (!got || *got == 0) break;
    // Older bytes hold no terminator, so the search skips them. With "ab" left over and "c\0d"
    // read, it starts at 2, finds 3, dispatches "abc" and keeps "d".
    std::size_t scanned = buffer.size();
    buffer.append(chunk.data(), *got);
    std::size_t start = 0;
    for (auto end = buffer.find('\0', scanned); end != std::string::npos; end = buffer.find('\0', start)) {
      dispatch(std::string_view(buffer).substr(start, end - start));
      start = end + 1;
    }
    buffer.erase(0, start);
  }
  closed_ = true;
  fail_pending();
  if (on_closed_) on_closed_();
}

void DevToolsClient::dispatch(std::string_view text) {
  auto parsed = parse_protocol_message(text);
  if (!parsed) return unreadable(text, parsed.error());
  Json& message = *parsed;
  auto id = message.find("id");
  if (id == message.end()) {
    std::string session = message.value("sessionId", "");
    if (on_event_) on_event_(message.value("method", ""), message.value("params", Json::object()), session);
    return;
  }
  ReplyHandler reply;
  {
    std::lock_guard lock(pending_mutex_);
    auto found = pending_.find(id->get<std::int64_t>());
    if (found == pending_.end()) return;
    reply = std::move(found->second);
    pending_.erase(found);
  }
  if (auto error = message.find("error"); error != message.end()) {
    return reply(std::unexpected(error->value("message", std::string("The browser refused the command."))));
  }
  // Runs with the lock released, since a handler may send another command.
  reply(message.value("result", Json::object()));
}

// A message nobody can read is never dropped without a word: it is logged,
// the command it answers fails, and a request it paused is failed, so the
// page that sent the request hears of it instead of waiting for ever.
void DevToolsClient::unreadable(std::string_view text, const std::string& why) {
  auto described = describe_unreadable(text);
  fmt::print(stderr, "elvast: {} ({} bytes{}{})\n", why, text.size(),
             described.method.empty() ? "" : ", " + described.method,
             described.id ? fmt::format(", answer to {}", *described.id) : "");
  if (described.method == "Fetch.requestPaused" && !described.request_id.empty()) {
    send("Fetch.failRequest", {{"requestId", described.request_id}, {"errorReason", "Failed"}}, described.session_id);
  }
  if (!described.id) return;
  ReplyHandler reply;
  {
    std::lock_guard lock(pending_mutex_);
    auto found = pending_.find(*described.id);
    if (found == pending_.end()) return;
    reply = std::move(found->second);
    pending_.erase(found);
  }
  reply(std::unexpected("The browser's answer could not be read."));
}

void DevToolsClient::fail_pending() {
  std::map<std::int64_t, ReplyHandler> pending;
  {
    std::lock_guard lock(pending_mutex_);
    pending.swap(pending_);
  }
  for (auto& [id, reply] : pending) reply(std::unexpected("The browser has closed."));
}

}  // namespace elvast::chromium
