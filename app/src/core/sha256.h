#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace elvast {

// The SHA-256 digest of the bytes: its 32 raw bytes, or 64 lowercase hex digits.
std::string sha256_digest(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// A SHA-256 fed piece by piece, for data too large to hold at once.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view bytes);
  // The 32 digest bytes; the stream takes no more input afterwards.
  std::string finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace elvast
