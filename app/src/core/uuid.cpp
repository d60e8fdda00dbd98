/*
 * Produces random 16-byte identifiers and their lowercase hex text. UUIDs and plain suffixes draw
 * on the same OpenSSL-backed filler; the UUID path then overwrites six bits, while a suffix keeps
 * all 128 random. The hyphenated form is cut from the plain 32-digit one, so the two always agree
 * on the digits.
 */
#include "core/uuid.h"

#include <cstdio>
#include <cstdlib>

#include <openssl/err.h>
#include <openssl/rand.h>

namespace elvast {

namespace {

void fill_random(Uuid& bytes) {
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    std::fprintf(stderr, "could not retrieve random bytes for uuid: %s\n", reason);
    std::abort();
  }
}

}  // namespace

Uuid new_uuid() {
  Uuid uuid{};
  fill_random(uuid);
  // Byte 6 keeps its low nibble under a fixed 4, so 0xab becomes 0x4b. Byte 8 keeps six bits under
  // binary 10, so 0xff becomes 0xbf.
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x40);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);
  return uuid;
}

std::string uuid_simple_string(const Uuid& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  for (auto byte : uuid) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0x0f]);
  }
  return text;
}

std::string uuid_string(const Uuid& uuid) {
  std::string simple = uuid_simple_string(uuid);
  return simple.substr(0, 8) + '-' + simple.substr(8, 4) + '-' + simple.substr(12, 4) + '-' + simple.substr(16, 4) +
         '-' + simple.substr(20);
}

std::string new_uuid_string() { return uuid_string(new_uuid()); }
std::string new_uuid_simple() { return uuid_simple_string(new_uuid()); }

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string random_hex_suffix() {
  Uuid bytes{};
  fill_random(bytes);
  return uuid_simple_string(bytes);
}

}  // namespace elvast
