#pragma once
// Test helper: long texts of repeated pieces (multi-byte characters included).
#include <string>
#include <string_view>

namespace elvast::memory {

inline std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

}  // namespace elvast::memory
