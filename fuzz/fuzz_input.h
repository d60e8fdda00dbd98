#pragma once
// What every harness shares: the input as text, and a way to cut it into the
// uneven pieces a socket or a pipe hands over, so each reader is also tried
// on every split of its stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace elvast::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The first byte chooses the piece sizes (1 to 16 bytes, or whole); the rest
// is the stream.
class Pieces {
 public:
  explicit Pieces(std::string_view input) {
    if (input.empty()) return;
    step_ = static_cast<unsigned char>(input[0]);
    rest_ = input.substr(1);
  }
  std::string_view stream() const { return rest_; }
  // The next piece, empty at the end.
  std::string_view next() {
    const std::size_t size = step_ >= 0xF0 ? rest_.size() : 1 + (step_ + count_++ * 7) % 16;
    auto piece = rest_.substr(0, std::min(size, rest_.size()));
    rest_.remove_prefix(piece.size());
    return piece;
  }

 private:
  std::string_view rest_;
  unsigned step_ = 0xFF;
  unsigned count_ = 0;
};

}  // namespace elvast::fuzz
