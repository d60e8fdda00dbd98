#include "core/json_text_writer.h"

#include <array>
#include <charconv>

#include "core/byte_search.h"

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

}  // namespace

void JsonTextWriter::reserve(std::size_t bytes) {
  if (buffer_.size() - used_ < bytes) grow(bytes);
}

void JsonTextWriter::grow(std::size_t bytes) {
  // The room past the text is written before it is read: it is never filled.
  buffer_.resize_and_overwrite(std::max(buffer_.size() * 2, used_ + bytes + 4096),
                               [](char*, std::size_t size) { return size; });
}

std::string JsonTextWriter::take() {
  buffer_.resize(used_);
  used_ = 0;
  comma_ = false;
  return std::move(buffer_);
}

void JsonTextWriter::key(std::string_view name) {
  string(name);
  put(':');
  // The member's value follows without a comma.
  comma_ = false;
}

void JsonTextWriter::string(std::string_view text) {
  before_value();
  // Room for the worst case, every byte written as \u00XX.
  char* const start = room(text.size() * 6 + 2);
  char* out = start;
  *out++ = '"';
  const char* at = text.data();
  const char* const end = at + text.size();
  while (true) {
    const char* escape_at = find_special_byte<ControlBytes::yes, '"', '\\'>(at, end);
    std::memcpy(out, at, static_cast<std::size_t>(escape_at - at));
    out += escape_at - at;
    if (escape_at == end) break;
    const auto byte = static_cast<unsigned char>(*escape_at);
    const char escape = kEscapes[byte];
    *out++ = '\\';
    if (escape == 'u') {
      constexpr char kHex[] = "0123456789abcdef";
      const char code[] = {'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      std::memcpy(out, code, sizeof code);
      out += sizeof code;
    } else {
      *out++ = escape;
    }
    at = escape_at + 1;
  }
  *out++ = '"';
  used_ += static_cast<std::size_t>(out - start);
}

void JsonTextWriter::number(std::int64_t value) {
  before_value();
  char* const start = room(24);
  used_ += static_cast<std::size_t>(std::to_chars(start, start + 24, value).ptr - start);
}

void JsonTextWriter::boolean(bool value) {
  before_value();
  put(value ? std::string_view("true") : std::string_view("false"));
}

void JsonTextWriter::null() {
  before_value();
  put("null");
}

void JsonTextWriter::value(const Json& value) {
  before_value();
  put(value.dump());
}

void JsonTextWriter::raw(std::string_view json_text) {
  before_value();
  put(json_text);
}

}  // namespace elvast
