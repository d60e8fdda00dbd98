#pragma once
// A stream of bytes read in chunks: a download's body or an open file. A read
// gives the number of bytes placed in the buffer, 0 at the end of the stream,
// or the reason it failed (the system's or the network library's text).
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "core/io_error.h"

namespace elvast {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::expected<std::size_t, std::string> read(std::span<char> buffer) = 0;
};

// A file opened for reading, read from its start to its end.
class FileByteSource final : public ByteSource {
 public:
  static std::expected<FileByteSource, IoError> open(const std::filesystem::path& path);
  FileByteSource(FileByteSource&& other) noexcept;
  FileByteSource& operator=(FileByteSource&&) = delete;
  ~FileByteSource() override;

  std::expected<std::size_t, std::string> read(std::span<char> buffer) override;

 private:
  explicit FileByteSource(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace elvast
