#pragma once
// A one-shot TCP listener on 127.0.0.1 at a port the system picks, and the
// connections it accepts: what a browser's redirect back to this program
// reaches (the ChatGPT sign-in callback).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace elvast {

class LoopbackConnection {
 public:
  explicit LoopbackConnection(UniqueFd socket, bool peer_is_loopback)
      : socket_(std::move(socket)), peer_is_loopback_(peer_is_loopback) {}

  // True when the peer is on this computer (127.0.0.0/8 or ::1).
  bool peer_is_loopback() const { return peer_is_loopback_; }

  std::expected<void, std::string> set_receive_timeout(std::chrono::milliseconds timeout) const;
  std::expected<void, std::string> set_send_timeout(std::chrono::milliseconds timeout) const;

  struct Received {
    std::size_t bytes = 0;
    bool timed_out = false;  // nothing came within the receive time-out
  };
  // Receives at most buffer.size() bytes; 0 bytes (not timed out) is the
  // peer's end. A failure is the system's error text.
  std::expected<Received, std::string> receive(std::span<char> buffer) const;
  // As receive, waiting at most `wait` for the first byte whatever the
  // socket's own time-out; bytes already there cost no wait and no setting.
  std::expected<Received, std::string> receive_within(std::span<char> buffer, std::chrono::milliseconds wait) const;
  // Sends every byte (within the send time-out); failures are the text.
  std::expected<void, std::string> send_all(std::string_view bytes) const;
  // Sends the pieces one after another, every byte, before the deadline,
  // however slowly the peer reads, in as few sends as its reading allows;
  // "Connection timed out" when the deadline passes first.
  // `before_waiting` runs once, before the first wait for the peer.
  std::expected<void, std::string> send_all_before(std::span<const std::string_view> pieces,
                                                   std::chrono::steady_clock::time_point deadline,
                                                   const std::function<void()>& before_waiting = {}) const;
  // Ends both directions at once, from any thread: a read or send waiting on
  // the connection returns. The connection is closed by its owner as usual.
  void interrupt() const;
  // Says the answer is whole (no more bytes follow) and reads and drops what
  // the peer still sends, up to `limit` bytes, until it ends or the deadline
  // passes. Closing a socket with unread input resets the connection, and a
  // peer still sending would lose the answer it was sent.
  void finish_answer(std::size_t limit, std::chrono::steady_clock::time_point deadline) const;

 private:
  // Waits for the socket to be readable or writable (poll events) until the
  // deadline: "Connection timed out" when it passes first.
  std::expected<void, std::string> wait_until_ready(short events,
                                                    std::chrono::steady_clock::time_point deadline) const;

  UniqueFd socket_;
  bool peer_is_loopback_ = false;
};

class LoopbackListener {
 public:
  // Listens on 127.0.0.1, port 0, without blocking.
  static std::expected<LoopbackListener, std::string> open();

  std::uint16_t port() const { return port_; }
  // Waits at most `wait` for a connection: one, none, or the failure text.
  std::expected<std::optional<LoopbackConnection>, std::string> accept(std::chrono::milliseconds wait) const;
  void close() { socket_.reset(); }

 private:
  LoopbackListener(UniqueFd socket, std::uint16_t port) : socket_(std::move(socket)), port_(port) {}
  UniqueFd socket_;
  std::uint16_t port_ = 0;
};

}  // namespace elvast
