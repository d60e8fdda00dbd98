#include "core/json_writer.h"

#include "core/json_text_writer.h"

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

std::expected<std::string, JsonError> write_json(const Json& value) {
  // Every stored event and most answers are written here. The text writer
  // gives the dump's text, but copies the runs of a string between its
  // special characters whole where the dump looks at each byte in turn.
  try {
    JsonTextWriter out;
    out.value(value);
    std::string text = out.take();
    // The writer's buffer starts a few kilobytes long; a short text that is
    // kept (an event's data, a stored list) should not hold all of it.
    if (text.capacity() > 2 * text.size() + 64) text.shrink_to_fit();
    return text;
  } catch (const nlohmann::json::exception& ex) {
    return std::unexpected(JsonError{ex.what(), std::nullopt});
  }
}
std::expected<std::string, JsonError> write_json(const OrderedJson& value) { return dump(value, -1); }
std::string write_json_lossy(const Json& value) {
  if (auto text = write_json(value)) return std::move(*text);
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
std::expected<std::string, JsonError> write_pretty_json(const Json& value) { return dump(value, 2); }
std::expected<std::string, JsonError> write_pretty_json(const OrderedJson& value) { return dump(value, 2); }

}  // namespace elvast
