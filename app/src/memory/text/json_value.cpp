#include "memory/text/json_value.h"

#include <algorithm>

#include "core/json_reader.h"
#include "core/json_text_writer.h"
#include "core/json_writer.h"
#include "core/text.h"

namespace elvast::memory {

std::string json_text(const Json& value) { return write_json(value).value_or(std::string()); }

std::string json_text_list(const std::vector<std::string>& texts) {
  // A text that is not UTF-8 makes the list unwritable, as it does for
  // json_text; the writer escapes the rest exactly as a value's dump would.
  if (!std::all_of(texts.begin(), texts.end(), [](const std::string& text) { return is_valid_utf8(text); })) {
    return json_text(Json(texts));
  }
  JsonTextWriter out;
  out.begin_array();
  for (const auto& text : texts) out.string(text);
  out.end_array();
  return out.take();
}

Json parse_json_or_null(std::string_view text) {
  // Most records keep no data, no properties and no tags: their stored texts
  // are these two, which every record read parses, and the reader's set-up
  // cost several times the value.
  if (text == "{}") return Json::object();
  if (text == "[]") return Json::array();
  return read_json(text).value_or(Json(nullptr));
}

}  // namespace elvast::memory
