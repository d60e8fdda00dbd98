#include "memory/text/json_value.h"

#include "core/json_reader.h"
#include "core/json_writer.h"

namespace elvast::memory {

std::string json_text(const Json& value) { return write_json(value).value_or(std::string()); }

Json parse_json_or_null(std::string_view text) { return read_json(text).value_or(Json(nullptr)); }

}  // namespace elvast::memory
