/*
 * Converts between bytes and base64 text, leaving the standard alphabet to OpenSSL's block
 * functions. The URL-safe pair is a layer on top: it swaps two characters and drops or restores
 * the padding around the standard functions. The canonical decoder stands apart and works bit by
 * bit with its own table, because it must also see the leftover bits of the last character.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

#include <openssl/evp.h>

namespace elvast {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a byte to its 6-bit value, with -1 for bytes outside the alphabet. "=" is one of those, so
// padding inside a text is refused by the same check.
constexpr std::array<std::int8_t, 256> decoding_table() {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kDecoding = decoding_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Every started group of three bytes takes four characters: 4 bytes give 4 * (6 / 3) = 8.
  // OpenSSL also writes a closing zero byte, which falls on the string's own terminator and is not
  // in the returned count.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes(3 * (text.size() / 4), '\0');
  int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  // The block decoder counts padding as zero bytes; drop them again.
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  // For example, "aA==" decodes to 3 bytes, and taking off 2 for the padding leaves the single
  // "h".
  bytes.resize(static_cast<std::size_t>(written) - padding);
  return bytes;
}

std::string base64url_encode(std::string_view bytes) {
  std::string text = base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // One character left over carries only 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') {
      c = '+';
    } else if (c == '_') {
      c = '/';
    } else if (c == '+' || c == '/' || c == '=') {
      // These are refused here because the standard decoder, which gets the translated text, would
      // accept them.
      return std::nullopt;
    }
  }
  // Remainders of 2, 3 and 0 get 2, 1 and 0 signs; the outer % 4 turns the 4 of a full group into
  // 0.
  standard.append((4 - standard.size() % 4) % 4, '=');
  return base64_decode(standard);
}

std::optional<std::string> base64_decode_canonical(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with('=')) {
    padding = 1;
  }
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (char c : text.substr(0, text.size() - padding)) {
    const int value = kDecoding[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    // In "Zg==" the values 25 and 32 make 1632 in 12 bits: the upper 8 are 102, "f", and the lower
    // 4 are zero. "Zh==" would leave a 1 there and is refused below. Older bits may shift out at
    // the top, since fewer than 8 are still pending after each step.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes.push_back(static_cast<char>((bits >> bit_count) & 0xff));
    }
  }
  // What is left over must be zero, or two texts would decode to one value.
  if ((bits & ((1u << bit_count) - 1)) != 0) return std::nullopt;
  return bytes;
}

}  // namespace elvast
