#include "core/json_text_writer.h"

#include <array>
#include <charconv>
#include <cstring>

namespace elvast {
namespace {

// What a dump writes in place of each byte: 0 for the byte itself, a letter
// for a two-character escape, 'u' for \u00XX (control characters without a
// short form).
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// True when none of the eight bytes is a control character, '"' or '\\'.
bool plain_word(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  // A byte below 0x20: subtracting 0x20 borrows into its high bit, unless the
  // byte had its high bit set already (then it is 0x80 or above).
  const std::uint64_t below_space = (word - 0x20 * kOnes) & ~word & kHighs;
  return (below_space | has_zero(word ^ ('"' * kOnes)) | has_zero(word ^ ('\\' * kOnes))) == 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;  // the start of the bytes not yet copied
  std::size_t i = 0;
  while (i < size) {
    if (size - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, data + i, sizeof word);
      if (plain_word(word)) {
        i += 8;
        continue;
      }
    }
    const char escape = kEscapes[static_cast<unsigned char>(data[i])];
    if (escape == 0) {
      ++i;
      continue;
    }
    out.append(data + run, i - run);
    if (escape == 'u') {
      constexpr char kHex[] = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(data[i]);
      const char code[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(code, sizeof code);
    } else {
      const char code[] = {'\\', escape};
      out.append(code, sizeof code);
    }
    run = ++i;
  }
  out.append(data + run, size - run);
  out += '"';
}

void JsonTextWriter::before_value() {
  if (comma_) out_ += ',';
  comma_ = true;
}

void JsonTextWriter::begin_object() {
  before_value();
  out_ += '{';
  comma_ = false;
}

void JsonTextWriter::end_object() {
  out_ += '}';
  comma_ = true;
}

void JsonTextWriter::begin_array() {
  before_value();
  out_ += '[';
  comma_ = false;
}

void JsonTextWriter::end_array() {
  out_ += ']';
  comma_ = true;
}

void JsonTextWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += ':';
  // The member's value follows without a comma.
  comma_ = false;
}

void JsonTextWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonTextWriter::number(std::int64_t value) {
  before_value();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, static_cast<std::size_t>(end - digits));
}

void JsonTextWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonTextWriter::null() {
  before_value();
  out_ += "null";
}

void JsonTextWriter::value(const Json& value) {
  before_value();
  out_ += value.dump();
}

void JsonTextWriter::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
}

}  // namespace elvast
