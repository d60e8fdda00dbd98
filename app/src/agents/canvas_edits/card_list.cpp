/*
 * Checks a complete card list against the stored Canvas and then writes it. Each card passes the
 * shared tests for keys, id and position, then goes to checked_record_card if it has a recordId
 * and otherwise to checked_setting_card; both return the card in the form to be stored. The stored
 * document supplies what kept cards inherit, and its anchor decides whether settings are allowed
 * and whether an agent is saved as well. No transaction is opened here, so the caller's must cover
 * the Canvas, agent and activity writes together.
 */
#include "agents/canvas_edits/card_list.h"

#include <array>
#include <unordered_set>

#include "core/json_member.h"
#include "agents/canvas/canvas_cards.h"
#include "agents/canvas/canvas_store.h"
#include "agents/canvas_edits/canvas_view.h"
#include "agents/store/agent_activity.h"
#include "agents/canvas/agent_settings.h"
#include "agents/store/stored_document.h"
#include "core/try.h"
#include "core/uuid.h"
#include "memory/store/memory_record.h"

namespace elvast::agents {

namespace {

// sourceRevision and by are absent on purpose of the check below: a list that carries them is
// refused, so callers that start from stored cards strip them first.
constexpr std::array<std::string_view, 9> kRequestKeys = {"id",    "recordId", "setting", "mode", "selected",
                                                          "order", "value",    "x",       "y"};

// Both bounds are inclusive, and low must not be above 0, since the unsigned branch requires that.
// Unsigned values are compared as unsigned, so 18446744073709551615 is too large and does not wrap
// to -1. A fraction type such as 3.0 fails.
bool whole_in(const Json& value, std::int64_t low, std::int64_t high) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(high) && low <= 0;
  if (!value.is_number_integer()) return false;
  const auto number = value.get<std::int64_t>();
  return number >= low && number <= high;
}

bool is_uuid_value(const Json& value) { return value.is_string() && is_uuid_text(value.get_ref<const std::string&>()); }

// Both id and recordId must match, so an old id on a different record counts as a new card. The
// pointer leads into stored_cards and is valid only as long as that list is unchanged.
const Json* kept_card(const Json& stored_cards, const Json& card) {
  if (!stored_cards.is_array()) return nullptr;
  for (const Json& candidate : stored_cards) {
    if (json_member(candidate, "id") == json_member(card, "id") && json_member(candidate, "recordId") == json_member(card, "recordId")) {
      return &candidate;
    }
  }
  return nullptr;
}

std::expected<Json, ApiError> checked_record_card(const AgentsStore& store, DbConnection& connection,
                                                  const Json& stored_cards, Json card) {
  if (!is_uuid_value(card["recordId"]) || card.contains("setting") || card.contains("value")) {
    return std::unexpected(api_error(400, "A card refers to one Memory record or one setting."));
  }
  const Json* kept = kept_card(stored_cards, card);
  // The request wins, then the kept card, then the default. A kept card in "reference" mode that
  // is sent back with only a new position stays "reference"; a new card becomes "always". The
  // order is not inherited, so leaving it out clears it.
  auto inherited = [&](std::string_view key, Json fallback) -> Json {
    if (card.contains(key)) return card[key];
    if (kept && kept->contains(key)) return kept->at(key);
    return fallback;
  };
  const Json mode = inherited("mode", "always");
  const Json selected = inherited("selected", true);
  if ((mode != "always" && mode != "reference") || !selected.is_boolean() ||
      (card.contains("order") && !whole_in(card["order"], 0, kMaxCards))) {
    return std::unexpected(api_error(400, "Choose always or reference, a selection state and a bounded order."));
  }
  card["mode"] = mode;
  card["selected"] = selected;
  card["by"] = "person";
  // A kept card is not looked up again, so a record deleted since does not block other changes to
  // the board. Its old sourceRevision stays, which lets decide_card notice that the record has
  // changed since it was placed.
  if (kept) {
    card["sourceRevision"] = json_member(*kept, "sourceRevision");
    card["by"] = json_member(*kept, "by");
    return card;
  }
  const memory::MemoryRecord record = TRY(memory::require_record(*store.memory, connection, card["recordId"].get<std::string>()));
  if (!record.is_live()) return std::unexpected(api_error(409, "Restore the record before adding it."));
  card["sourceRevision"] = record.revision;
  return card;
}

std::expected<Json, ApiError> checked_setting_card(const Json& stored, std::unordered_set<std::string>& names,
                                                   Json card) {
  const Json& setting = json_member(card, "setting");
  const std::string name = setting.is_string() ? setting.get<std::string>() : std::string();
  // The set is shared by the whole list, so inserting the name is also the test for a second card
  // of the same setting. A card with neither recordId nor setting arrives here under an empty
  // name.
  if (json_member(json_member(stored, "anchor"), "kind") != "agent" || !names.insert(name).second || card.contains("mode") ||
      card.contains("selected") || card.contains("order")) {
    return std::unexpected(api_error(400, "Use unique setting cards on an agent's Canvas."));
  }
  // What gets stored is the value validate_setting returns, not the one from the request.
  card["value"] = TRY(validate_setting(name, json_member(card, "value")));
  return card;
}

}  // namespace

std::expected<Json, ApiError> set_canvas_cards(const AgentsStore& store, DbConnection& connection,
                                               const Json& stored, const Json& cards) {
  // An empty list is valid and clears the Canvas.
  if (!cards.is_array() || cards.size() > static_cast<std::size_t>(kMaxCards)) {
    return std::unexpected(api_error(400, "Use up to 5,000 Canvas cards."));
  }
  const Json& stored_cards = json_member(stored, "cards");
  Json checked = Json::array();
  std::unordered_set<std::string> ids;
  std::unordered_set<std::string> setting_names;
  for (const Json& card : cards) {
    const bool known_keys = card.is_object() && std::all_of(card.items().begin(), card.items().end(), [](const auto& item) {
                              return std::find(kRequestKeys.begin(), kRequestKeys.end(), item.key()) != kRequestKeys.end();
                            });
    if (!known_keys) {
      return std::unexpected(api_error(400, "Use record or setting cards with positions and optional source selection."));
    }
    // The UUID test must come first: card is const, and card["id"] needs the key to exist.
    // Inserting the id then doubles as the test for repeats.
    if (!is_uuid_value(json_member(card, "id")) || !ids.insert(card["id"].get<std::string>()).second ||
        !whole_in(json_member(card, "x"), 0, kMaxCardX) || !whole_in(json_member(card, "y"), 0, kMaxCardY)) {
      return std::unexpected(api_error(400, "Use unique card IDs and positions inside the Canvas."));
    }
    checked.push_back(card.contains("recordId") ? TRY(checked_record_card(store, connection, stored_cards, card))
                                                : TRY(checked_setting_card(stored, setting_names, card)));
  }
  Json document = stored;
  document["cards"] = std::move(checked);
  // Touched before saving, so that the stored document is the one with the new revision, which the
  // activity below also quotes.
  touch_agent_record(document);
  TRY(save_canvas(store, connection, document));
  const Json& anchor = json_member(document, "anchor");
  if (json_member(anchor, "kind") == "agent") {
    const Json& agent_id = json_member(anchor, "id");
    Json agent = TRY(load_agent(store, connection, agent_id.is_string() ? agent_id.get_ref<const std::string&>() : ""));
    touch_agent_record(agent);
    TRY(save_agent(store, connection, agent));
    TRY(record_agent_activity(store, connection, agent["id"].get<std::string>(),
                              Json{{"kind", "canvas.updated"},
                                   {"actor", {{"kind", "person"}}},
                                   {"agentRevision", agent["revision"]},
                                   {"canvasId", document["id"]},
                                   {"canvasRevision", document["revision"]}}));
  }
  // Built after the saves, because on an agent's Canvas the view reads the agent and the Canvas
  // back from the store.
  return canvas_document_view(store, connection, document);
}

}  // namespace elvast::agents
