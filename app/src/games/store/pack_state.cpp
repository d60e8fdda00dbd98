/*
 * Turns the stored state of a pack store into text and back. Reading is all or nothing: the first
 * field that is missing or of the wrong type ends read_event or read_state through TRY, and
 * read_pack_state_text reduces that error to none. Writing goes through OrderedJson, so members
 * appear in the order they are assigned.
 */
#include "games/store/pack_state.h"

#include <algorithm>

#include "core/json_fields.h"
#include "core/json_writer.h"
#include "core/try.h"

namespace elvast {
namespace {

std::expected<PackEvent, JsonError> read_event(const Json& value) {
  const JsonFields fields = TRY(JsonFields::of(value));
  PackEvent event;
  event.at = TRY(fields.required<std::uint64_t>("at"));
  // The one member of an event that may be absent; it is written as null then.
  event.version = TRY(fields.optional<std::uint64_t>("version"));
  event.outcome = TRY(fields.required<std::string>("outcome"));
  event.detail = TRY(fields.required<std::string>("detail"));
  return event;
}

std::expected<PackState, JsonError> read_state(const JsonFields& fields) {
  PackState state;
  state.current = TRY(fields.optional<std::uint64_t>("current"));
  state.previous = TRY(fields.optional<std::uint64_t>("previous"));
  const Json::array_t history = TRY(fields.value_or<Json::array_t>("history", {}));
  // One unreadable event fails the whole state; it is not skipped.
  for (const Json& entry : history) state.history.push_back(TRY(read_event(entry)));
  return state;
}

// An absent number is written as null, so the member is still there in the file.
OrderedJson optional_number(const std::optional<std::uint64_t>& value) { return value ? OrderedJson(*value) : OrderedJson(nullptr); }

}  // namespace

std::optional<PackState> read_pack_state_text(std::string_view text) {
  auto state = read_json_record<PackState>(text, read_state);
  if (!state) return std::nullopt;
  return std::move(*state);
}

std::string pack_state_text(const PackState& state) {
  OrderedJson history = OrderedJson::array();
  for (const auto& event : state.history) {
    OrderedJson entry;
    entry["at"] = event.at;
    entry["version"] = optional_number(event.version);
    entry["outcome"] = event.outcome;
    entry["detail"] = event.detail;
    history.push_back(std::move(entry));
  }
  // The order of these assignments is the order in the file, which a test compares as text.
  OrderedJson document;
  document["current"] = optional_number(state.current);
  document["previous"] = optional_number(state.previous);
  document["history"] = std::move(history);
  // Every text in it came from a checked manifest or a sentence of ours.
  return write_pretty_json(document).value_or(document.dump(2));
}

Json pack_event_json(const PackEvent& event) {
  return Json{{"at", event.at},
              {"detail", event.detail},
              {"outcome", event.outcome},
              {"version", event.version ? Json(*event.version) : Json(nullptr)}};
}

// With current 1 and previous 2, as after a switch back, this gives 2 and not the version in use.
std::uint64_t highest_stored_version(const PackState& state) {
  return std::max(state.current.value_or(0), state.previous.value_or(0));
}

}  // namespace elvast
