#pragma once
// A website on loopback for the tests that drive a browser.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/loopback_listener.h"

namespace elvast {

// A website on loopback over plain HTTP: each path has its whole answer, and
// the connection closes after it.
class LoopbackSite {
 public:
  explicit LoopbackSite(std::map<std::string, std::string> answers)
      : answers_(std::move(answers)), listener_(LoopbackListener::open().value()), server_([this] { serve(); }) {}
  ~LoopbackSite() {
    stop_ = true;
    server_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
  // Each request's line and headers, in the order they came.
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }
  std::size_t asked_for(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return std::count_if(heads_.begin(), heads_.end(), [&](const std::string& head) {
      return head.substr(head.find(' ') + 1).starts_with(std::string(path) + " ");
    });
  }

  static std::string answer(std::string_view headers, std::string_view body) {
    return fmt::format("HTTP/1.1 200 OK\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n{}", headers, body.size(), body);
  }

 private:
  void serve() {
    while (!stop_) {
      auto accepted = listener_.accept(std::chrono::milliseconds(100));
      if (!accepted || !*accepted) continue;
      const auto& connection = **accepted;
      std::string request;
      std::array<char, 4096> buffer{};
      while (request.find("\r\n\r\n") == std::string::npos) {
        auto got = connection.receive_within(buffer, std::chrono::seconds(5));
        if (!got || got->bytes == 0 || got->timed_out) break;
        request.append(buffer.data(), got->bytes);
      }
      // A connection the engine opened ahead of need and closed unused
      // carried no request: there is no head to keep or answer.
      if (request.empty()) continue;
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(request.substr(0, request.find("\r\n\r\n")));
      }
      const auto path_at = request.find(' ') + 1;
      auto found = answers_.find(request.substr(path_at, request.find(' ', path_at) - path_at));
      (void)connection.send_all(found != answers_.end() ? found->second
                                                        : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      connection.finish_answer(1 << 16, std::chrono::steady_clock::now() + std::chrono::seconds(1));
    }
  }

  std::map<std::string, std::string> answers_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread server_;
};

}  // namespace elvast
