#include "memory/text/json_value.h"

#include <algorithm>

#include "core/json_reader.h"
#include "core/json_writer.h"

namespace elvast::memory {

std::string json_text(const Json& value) { return write_json(value).value_or(std::string()); }

std::string json_text_list(const std::vector<std::string>& texts) {
  std::size_t size = 2;
  for (const auto& text : texts) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\';
    });
    if (!plain) return json_text(Json(texts));
    size += text.size() + 3;
  }
  std::string list;
  list.reserve(size);
  list += '[';
  for (const auto& text : texts) {
    if (list.size() > 1) list += ',';
    list += '"';
    list += text;
    list += '"';
  }
  list += ']';
  return list;
}

Json parse_json_or_null(std::string_view text) { return read_json(text).value_or(Json(nullptr)); }

}  // namespace elvast::memory
