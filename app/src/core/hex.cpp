/*
 * Writes bytes as hex by looking up each half in a digit table.
 */
#include "core/hex.h"

namespace elvast {

std::string hex_text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Unsigned, so bytes from 0x80 up cannot give a negative index.
  for (unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0f]);
  }
  return hex;
}

}  // namespace elvast
