#pragma once
// One DevTools protocol connection to a browser over its debugging pipe: JSON
// messages ending in a NUL byte, commands written to one descriptor and
// replies and events read from the other by a thread of its own. Sessions of
// attached targets share the connection ("flattened" sessions).
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/json.h"
#include "platform/unique_fd.h"
#include "shell/window_shell.h"

namespace elvast::chromium {

using shell::Result;

class DevToolsClient {
 public:
  // Called on the reader thread for every event, in the order the browser
  // sent them; `session_id` is empty for the browser's own events.
  using EventHandler = std::function<void(const std::string& method, const Json& params, const std::string& session_id)>;
  using ReplyHandler = std::function<void(Result<Json>)>;

  DevToolsClient(UniqueFd to_browser, UniqueFd from_browser, EventHandler on_event, std::function<void()> on_closed);
  ~DevToolsClient();
  DevToolsClient(const DevToolsClient&) = delete;
  DevToolsClient& operator=(const DevToolsClient&) = delete;

  // Sends a command; `reply` (if any) runs on the reader thread with the
  // result or the browser's error message. Safe from any thread.
  void send(std::string_view method, Json params, std::string_view session_id = {}, ReplyHandler reply = {});
  // Sends a command and waits for its reply. Never call it on the reader thread.
  Result<Json> call(std::string_view method, Json params, std::string_view session_id = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool closed() const { return closed_; }
  bool on_reader_thread() const { return std::this_thread::get_id() == reader_.get_id(); }

 private:
  void read_messages();
  void dispatch(std::string_view text);
  void unreadable(std::string_view text, const std::string& why);
  void fail_pending();

  UniqueFd to_browser_;
  UniqueFd from_browser_;
  UniqueFd wake_read_, wake_write_;
  EventHandler on_event_;
  std::function<void()> on_closed_;
  std::mutex write_mutex_;
  std::mutex pending_mutex_;
  std::map<std::int64_t, ReplyHandler> pending_;
  std::int64_t next_id_ = 1;
  std::atomic<bool> closed_{false};
  std::thread reader_;
};

}  // namespace elvast::chromium
