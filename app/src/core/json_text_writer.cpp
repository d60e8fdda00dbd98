#include "core/json_text_writer.h"

#include <array>
#include <charconv>

#include "core/byte_search.h"
#include "core/text.h"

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
  // Only the text is carried over, and the room past it is never filled: it
  // is written before it is read.
  std::string bigger;
  bigger.resize_and_overwrite(std::max(buffer_.size() * 2, used_ + bytes + 4096), [this](char* at, std::size_t size) {
    std::memcpy(at, buffer_.data(), used_);
    return size;
  });
  buffer_ = std::move(bigger);
}

std::string JsonTextWriter::take() {
  buffer_.resize(used_);
  used_ = 0;
  comma_ = false;
  return std::move(buffer_);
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
    const char* escape_at = find_special_byte<ControlBytes::yes, '"', '\\'>(text.data(), at, end);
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
  // Walked here rather than dumped: the dump writes a string byte by byte,
  // this writer copies the runs between special characters whole.
  switch (value.type()) {
    case Json::value_t::object:
      begin_object();
      for (const auto& [name, member] : value.items()) {
        string_checked(name);
        put(':');
        comma_ = false;
        this->value(member);
      }
      end_object();
      return;
    case Json::value_t::array:
      begin_array();
      for (const auto& element : value) this->value(element);
      end_array();
      return;
    case Json::value_t::string:
      return string_checked(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
      return boolean(value.get<bool>());
    case Json::value_t::number_integer:
      return number(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      // Every whole number read from a text that is not negative is kept
      // unsigned, so most numbers of a stored row come this way.
      before_value();
      char* const start = room(24);
      used_ += static_cast<std::size_t>(std::to_chars(start, start + 24, value.get<std::uint64_t>()).ptr - start);
      return;
    }
    case Json::value_t::null:
      return null();
    default:
      // Floating numbers and binary values as the dump writes them.
      before_value();
      put(value.dump());
  }
}

void JsonTextWriter::string_checked(std::string_view text) {
  if (is_valid_utf8(text)) return string(text);
  // The dump of the text throws the type error a value's dump would.
  before_value();
  put(Json(std::string(text)).dump());
}

void JsonTextWriter::raw(std::string_view json_text) {
  before_value();
  put(json_text);
}

}  // namespace elvast
