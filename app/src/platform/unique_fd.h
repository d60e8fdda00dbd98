#pragma once
// An owned file descriptor, the one way the platform layer hands out pipe ends
// and open files, so callers never need the system headers behind it.
#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace elvast {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor now (a close error is dropped: the descriptor is
  // gone either way); a closed handle stays invalid.
  void reset();

  // Reads at most buffer.size() bytes, retrying on EINTR. 0 means the end of
  // the input. A failure is the system's error text.
  std::expected<std::size_t, std::string> read_some(std::span<char> buffer) const;
  // Writes every byte, retrying short writes and EINTR. A pipe whose reader is
  // gone is an error value (the program ignores SIGPIPE).
  std::expected<void, std::string> write_all(std::string_view bytes) const;
  // The same, but a reader that stops taking bytes makes it fail once `limit`
  // has passed instead of blocking for ever ("timed out").
  std::expected<void, std::string> write_all_within(std::string_view bytes, std::chrono::milliseconds limit) const;

 private:
  int fd_ = -1;
};

// The two ends of a new pipe, both close-on-exec, so a child sees only the ends
// it is explicitly handed.
struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};
std::expected<Pipe, std::string> make_pipe();

// The text of a system error number, such as "No such file or directory".
std::string system_error_text(int error_number);

}  // namespace elvast
