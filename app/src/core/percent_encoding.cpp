/*
 * Encodes and decodes percent escapes one byte at a time. Encoding asks in_percent_encode_set
 * about each byte and writes either the byte or its escape; percent_encode is the appending form
 * with a fresh string. Decoding takes no set, because it turns back whatever escape is well
 * formed.
 */
#include "core/percent_encoding.h"

#include "core/text.h"

namespace elvast {
namespace {

bool in_set_of(unsigned char b, std::string_view extra) { return extra.find(static_cast<char>(b)) != std::string_view::npos; }

}  // namespace

bool in_percent_encode_set(unsigned char b, PercentEncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case PercentEncodeSet::kC0Control: return false;
    // This set holds the backtick but not "#", and the query set the reverse, so neither contains
    // the other.
    case PercentEncodeSet::kFragment: return in_set_of(b, " \"<>`");
    case PercentEncodeSet::kQuery: return in_set_of(b, " \"#<>");
    case PercentEncodeSet::kSpecialQuery: return in_set_of(b, " \"#<>'");
    case PercentEncodeSet::kPath: return in_set_of(b, " \"#<>?`{}");
    case PercentEncodeSet::kUserinfo: return in_set_of(b, " \"#<>?`{}/:;=@[\\]^|");
    case PercentEncodeSet::kComponent: return in_set_of(b, " \"#<>?`{}/:;=@[\\]^|$%&+,");
    case PercentEncodeSet::kForm: return in_set_of(b, " \"#<>?`{}/:;=@[\\]^|$%&+,!'()~");
  }
  // Reached only by a value that is no enumerator; it then encodes everything.
  return true;
}

void append_percent_encoded(std::string& out, std::string_view input, PercentEncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : input) {
    // Where char is signed, 0xC3 would be negative and b >> 4 would index outside kHex.
    auto b = static_cast<unsigned char>(c);
    // "%" is only in the component and form sets; under the others "%41" passes through unchanged.
    if (!in_percent_encode_set(b, set)) {
      out += c;
      continue;
    }
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
}

std::string percent_encode(std::string_view input, PercentEncodeSet set) {
  std::string out;
  out.reserve(input.size());
  append_percent_encoded(out, input, set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Both digits must exist: in "ab%4" the "%" is at 2 and 2 + 2 is not below 4, so it stays as
    // text.
    if (input[i] == '%' && i + 2 < input.size() && hex_digit_value(input[i + 1]) >= 0 &&
        hex_digit_value(input[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(input[i + 1]) * 16 + hex_digit_value(input[i + 2]));
      // Skips the digits, and the decoded byte is not read again: "%2541" gives "%41".
      i += 2;
      continue;
    }
    out += input[i];
  }
  return out;
}

}  // namespace elvast
