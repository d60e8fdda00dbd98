/*
 * Reads a key out of one line of text and works out its fingerprint. The line is cut into tokens,
 * the type and blob are picked from them, the blob is decoded, and its digest is encoded again. A
 * step that finds no key ends the reading with an empty optional, and nothing is kept between
 * calls.
 */
#include "devices/remote/host_key.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

#include "core/base64.h"
#include "core/sha256.h"
#include "core/text.h"

namespace elvast::devices {
namespace {

// Tokens split at Unicode white space; empty tokens do not count.
std::vector<std::string_view> tokens_of(std::string_view line) {
  // The tokens are views into the line, so they must not outlive its text.
  std::vector<std::string_view> tokens;
  const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
  const auto length = static_cast<int32_t>(line.size());
  int32_t start = -1;
  for (int32_t i = 0; i < length;) {
    // U8_NEXT moves i past the whole character, so the token's end has to be noted first.
    // Malformed bytes give a negative c and count as part of a token.
    const int32_t here = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && start >= 0) {
      tokens.push_back(line.substr(start, here - start));
      start = -1;
    } else if (!space && start < 0) {
      start = here;
    }
  }
  if (start >= 0) tokens.push_back(line.substr(start));
  return tokens;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Lenient on purpose, as OpenSSH's own readers are: decoding stops at the
// first "=", leftover bits are dropped and the length is not checked.
std::optional<std::string> decode_blob(std::string_view blob) {
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : blob) {
    if (c == '=') break;
    const int value = base64_value(c);
    if (value < 0) return std::nullopt;
    // Each character adds 6 bits and a byte leaves once 8 are there: "QU" is 16 and 20, so 1044 >>
    // 4 gives 65, "A". Old high bits may overflow unnoticed, since only the low ones are read.
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return bytes;
}

bool has_key_type_prefix(std::string_view token) {
  return token.starts_with("ssh-") || token.starts_with("ecdsa-") || token.starts_with("sk-");
}

}  // namespace

std::optional<KeyTokens> key_tokens(std::string_view line) {
  const auto tokens = tokens_of(line);
  // Without a known type prefix the first token is taken for a host pattern and skipped, so such a
  // line needs three tokens instead of two.
  const std::size_t first = !tokens.empty() && has_key_type_prefix(tokens[0]) ? 0 : 1;
  if (tokens.size() < first + 2) return std::nullopt;
  return KeyTokens{std::string(tokens[first]), std::string(tokens[first + 1])};
}

std::optional<HostKey> parse_host_key_line(std::string_view line) {
  auto tokens = key_tokens(line);
  if (!tokens) return std::nullopt;
  auto blob = decode_blob(tokens->blob);
  if (!blob) return std::nullopt;
  std::string digest = sha256_digest(*blob);
  // 32 digest bytes encode to 44 characters with one "=" at the end; 43 are left without it.
  std::string encoded = base64_encode(digest);
  while (encoded.ends_with('=')) encoded.pop_back();
  return HostKey{std::move(tokens->kind), "SHA256:" + encoded, trim_unicode(line)};
}

}  // namespace elvast::devices
