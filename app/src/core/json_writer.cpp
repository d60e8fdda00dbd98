#include "core/json_writer.h"

namespace elvast {
namespace {

template <class Value>
std::expected<std::string, JsonError> dump(const Value& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const nlohmann::json::exception& ex) {
    return std::unexpected(JsonError{ex.what(), std::nullopt});
  }
}

}  // namespace

std::expected<std::string, JsonError> write_json(const Json& value) { return dump(value, -1); }
std::expected<std::string, JsonError> write_json(const OrderedJson& value) { return dump(value, -1); }
std::string write_json_lossy(const Json& value) {
  if (auto text = write_json(value)) return std::move(*text);
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
std::expected<std::string, JsonError> write_pretty_json(const Json& value) { return dump(value, 2); }
std::expected<std::string, JsonError> write_pretty_json(const OrderedJson& value) { return dump(value, 2); }

}  // namespace elvast
