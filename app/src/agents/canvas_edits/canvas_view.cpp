/*
 * Decorates a copy of a stored Canvas document for display. Setting cards are only labelled, while
 * each record card is looked up in Memory for its title, excerpt and state. When the anchor is an
 * agent, the view also loads that agent and runs a full context preparation, because that is where
 * the sources of its instructions are decided. A missing or deleted record becomes a placeholder,
 * but other failures make the whole view fail.
 */
#include "agents/canvas_edits/canvas_view.h"

#include "core/json_member.h"
#include "agents/canvas/canvas_cards.h"
#include "agents/canvas/canvas_store.h"
#include "agents/context/context_preparation.h"
#include "agents/context/context_sources.h"
#include "agents/canvas/agent_settings.h"
#include "core/text.h"
#include "core/try.h"
#include "memory/schema/record_type.h"
#include "memory/search/record_summary.h"
#include "memory/store/memory_record.h"

namespace elvast::agents {

namespace {

// This order is also the order of the "missing" list, and the names match the keys of
// setting_descriptors.
constexpr std::array<std::string_view, 5> kSettingNames = {"instructions", "model", "effort", "tools", "access"};

std::expected<void, ApiError> add_record_display(const AgentsStore& store, DbConnection& connection, Json& card) {
  card["kind"] = "memory";
  const Json& record_id = json_member(card, "recordId");
  const auto record = TRY(memory::select_record(
      *store.memory, connection, record_id.is_string() ? record_id.get_ref<const std::string&>() : std::string_view()));
  // Answers with a placeholder instead of an error, so one deleted record does not stop the board
  // from opening. Such a card gets no recordRevision or recordType.
  if (!record || !record->is_live()) {
    card["title"] = "Memory record unavailable";
    card["excerpt"] = "The record may have been deleted.";
    card["available"] = false;
    card["editable"] = false;
    return {};
  }
  card["title"] = record->title;
  // A page keeps its text in blocks, not in its body: its card shows them as
  // Memory's own listings do, instead of looking empty.
  std::string text = record->body;
  if (text.empty() && !memory::is_block_type(record->type)) text = TRY(memory::first_blocks_text(connection, *record));
  card["excerpt"] = first_chars(text, kExcerptChars);
  card["recordRevision"] = record->revision;
  card["recordType"] = record->type;
  card["available"] = true;
  card["editable"] = is_canvas_editable_type(record->type);
  return {};
}

// A fixed description that depends on neither agent nor Canvas. In these initializer lists, a list
// made up of pairs that start with a string becomes an object, and other lists become arrays:
// "areas" is an object, {"none", "ask"} an array.
Json setting_descriptors() {
  return {{"instructions", {{"label", "Standing instructions / Bible"}, {"type", "text"}, {"limit", 8000}}},
          {"model", {{"label", "Model"}, {"type", "model"}, {"suggestions", Json::array()}, {"default", "Claude Code default"}}},
          {"effort", {{"label", "Effort"}, {"type", "choice"}, {"options", {"low", "medium", "high", "xhigh", "max"}}}},
          {"tools", {{"label", "Conversation tools"}, {"type", "tools"}, {"options", Json::array()}}},
          {"access",
           {{"label", "Access"},
            {"type", "access"},
            {"areas",
             {{"memory", {"none", "read", "write"}},
              {"canvas", {"none", "read"}},
              {"projects", {"none", "read", "run"}},
              {"agents", {"none", "ask"}}}},
            {"repositories", Json::array()}}}};
}

std::expected<Json, ApiError> settings_block(const AgentsStore& store, DbConnection& connection, const Json& document) {
  const Json& agent_id = json_member(json_member(document, "anchor"), "id");
  const Json agent =
      TRY(load_agent(store, connection, agent_id.is_string() ? agent_id.get_ref<const std::string&>() : ""));
  const Json effective = effective_canvas_settings(document);
  // The preparation loads the Canvas again through the agent's canvasId and does not use the
  // document passed in. A changed document must therefore be saved before its view is built, or
  // the sources would describe the old cards.
  const Json preparation = TRY(prepare_agent_context(store, connection, agent));
  Json missing = Json::array();
  for (std::string_view name : kSettingNames) {
    // Collects the settings without a card on this Canvas, whatever their effective value is.
    if (setting_has_no_card(document, name)) missing.push_back(name);
  }
  const Json& sources = json_member(preparation, "sources");
  return Json{{"kind", "agent"},
              {"agentId", json_member(agent, "id")},
              {"name", json_member(agent, "name")},
              {"main", json_member(agent, "main")},
              {"parent", nullptr},
              {"settings", setting_descriptors()},
              {"missing", std::move(missing)},
              {"effective",
               {{"model", json_member(effective, "model")},
                {"effort", json_member(effective, "effort")},
                {"tools", Json::array()},
                {"access", json_member(effective, "access")},
                {"accessText", access_summary_text(effective)},
                {"connector", "local-claude-code"}}},
              {"limited", Json::array()},
              {"instructionsFrom",
               {{"included", masked_included_source(sources)}, {"references", masked_omitted_source(sources)}}}};
}

}  // namespace

std::expected<Json, ApiError> canvas_document_view(const AgentsStore& store, DbConnection& connection,
                                                   const Json& document) {
  // A copy, so the display keys added below never reach the stored document.
  Json view = document;
  // A title that cannot be read fails the view here, whereas canvas_entry in the chooser shows
  // "Unavailable" and goes on.
  view["title"] = TRY(canvas_title(store, connection, document));
  view["writable"] = true;
  view["limits"] = canvas_limits_json();
  for (Json& card : view["cards"]) {
    if (card.contains("setting")) {
      card["kind"] = "setting";
      continue;
    }
    TRY(add_record_display(store, connection, card));
  }
  if (json_member(json_member(document, "anchor"), "kind") == "agent") {
    view["settings"] = TRY(settings_block(store, connection, document));
  }
  return view;
}

}  // namespace elvast::agents
