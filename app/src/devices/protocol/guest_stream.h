#pragma once
// A byte stream to a sandbox's guest agent and the connector that opens one.
// Two descriptors of one socket: the reading half and the writing half. The
// writing half's release shuts the socket down in both directions, so a
// reader blocked on the other half ends too.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "platform/unique_fd.h"

namespace elvast::devices {

inline constexpr std::chrono::milliseconds kGuestSocketTimeout{20'000};

class GuestReader {
 public:
  explicit GuestReader(UniqueFd socket) : socket_(std::move(socket)) {}
  struct Received {
    std::size_t bytes = 0;
    bool timed_out = false;
  };
  // 0 bytes and not timed out: the end of the stream.
  std::expected<Received, std::string> receive(std::span<char> buffer) const;
  // The same, waiting at most `within` for bytes to come.
  std::expected<Received, std::string> receive(std::span<char> buffer, std::chrono::milliseconds within) const;

 private:
  UniqueFd socket_;
};

class GuestWriter {
 public:
  explicit GuestWriter(UniqueFd socket) : socket_(std::move(socket)) {}
  ~GuestWriter();
  GuestWriter(GuestWriter&&) = default;
  GuestWriter& operator=(GuestWriter&&) = default;
  std::expected<void, std::string> write_all(std::string_view bytes) const;

 private:
  UniqueFd socket_;
};

struct GuestStream {
  std::unique_ptr<GuestReader> reader;
  std::unique_ptr<GuestWriter> writer;
};

// Opens one more connection to the same guest.
using GuestConnector = std::function<std::expected<GuestStream, ApiError>()>;

// Splits a connected socket into its two halves, with the guest socket time-outs.
std::expected<GuestStream, std::string> split_guest_socket(UniqueFd socket);

// A TCP connection to 127.0.0.1 at the port, within 3 seconds, without delay.
std::expected<GuestStream, ApiError> connect_loopback_guest(std::uint16_t port);

}  // namespace elvast::devices
