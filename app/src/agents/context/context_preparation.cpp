/*
 * Assembles an agent's context from its Canvas: the standing instructions first, then the text of
 * the selected record cards, within limits on reads, document size and total size. decide_card
 * turns each card into a source entry with a status and a reason, and updates one shared Preparing
 * as it goes. That state carries over from card to card, so the sort order settles which duplicate
 * counts and which documents still fit. A card left out is reported and does not fail the
 * preparation. agent_preparation gives the same result without the texts.
 */
#include "agents/context/context_preparation.h"

#include <unordered_set>

#include <fmt/format.h>

#include "agents/canvas/canvas_cards.h"
#include "agents/canvas/canvas_store.h"
#include "agents/context/context_sources.h"
#include "core/json_member.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "memory/reads/context_document.h"
#include "memory/store/memory_record.h"

namespace elvast::agents {

namespace {

// Rounds up: 0 characters give 0 tokens, 4 give 1 and 5 give 2.
std::int64_t estimated_tokens(std::size_t characters) { return static_cast<std::int64_t>((characters + 3) / 4); }

// The counts can overlap: a changed record on a reference card adds to both changed_or_stale and
// references.
struct Signals {
  std::int64_t changed_or_stale = 0;
  std::int64_t duplicates = 0;
  std::int64_t missing = 0;
  std::int64_t references = 0;
};

// The running state of one preparation.
struct Preparing {
  // Starts as the instructions and grows by each included block; its size in bytes is what the
  // context limit measures.
  std::string text;
  // Record ids of selected cards already considered, whether or not their text was included.
  std::unordered_set<std::string> seen;
  // Ids of the records whose text is inside an included document, which may be more than the
  // records placed as cards.
  std::unordered_set<std::string> covered;
  Signals signals;
  // Counts attempts, so a read that fails or a document that turns out too large uses up one too.
  std::int64_t reads = 0;
};

void decide(Json& source, std::string_view status, std::string_view reason) {
  source["status"] = status;
  source["reason"] = reason;
}

// Errors of 500 and above do not get this far, as decide_card returns them first. The default
// covers the rest, such as 404.
std::string_view read_failure_status(std::uint16_t status) {
  switch (status) {
    case 403: return "unapproved";
    case 409: return "stale";
    case 413: return "document-size";
    case 422: return "not-text";
    default: return "unavailable";
  }
}

// Decides one record card; only a store failure (500 and above) is an error.
std::expected<Json, ApiError> decide_card(const AgentsStore& store, DbConnection& connection, const Json& card,
                                          const Json& access, Preparing& preparing) {
  // A card without a usable mode or selection is taken as "always" and selected, the same defaults
  // checked_record_card gives a new card.
  const Json& record_id_value = json_member(card, "recordId");
  const std::string record_id = record_id_value.is_string() ? record_id_value.get<std::string>() : std::string();
  const Json& mode_value = json_member(card, "mode");
  const std::string mode = mode_value.is_string() ? mode_value.get<std::string>() : std::string("always");
  const Json& selected = json_member(card, "selected");
  // Starts as a source that is unavailable and empty, so each early return below already has a
  // complete entry. "supplied" stays false throughout.
  Json source{{"available", false},  {"cardId", json_member(card, "id")}, {"characters", 0},
              {"estimatedTokens", 0}, {"mode", mode},                 {"providerRead", nullptr},
              {"recordId", record_id}, {"revision", nullptr},          {"revisions", Json::array()},
              {"selected", selected.is_boolean() ? selected.get<bool>() : true}, {"supplied", false}};
  if (source["selected"] == false) {
    decide(source, "unselected", "Not selected on Canvas");
    return source;
  }
  // Access that is not set counts as "none".
  const Json& memory_level = json_member(access, "memory");
  if (memory_level.is_null() || memory_level == "none") {
    decide(source, "denied", "Memory access is disabled for this agent");
    return source;
  }
  // Comes after the selection test, so an unselected card does not claim its record from a later
  // selected one. A reference card does claim it: a second card for the same record is a duplicate
  // even in "always" mode.
  if (!preparing.seen.insert(record_id).second) {
    decide(source, "duplicate", "Duplicate source; only the first selected placement is considered");
    ++preparing.signals.duplicates;
    return source;
  }
  const auto record = TRY(memory::select_record(*store.memory, connection, record_id));
  if (!record || !record->is_live()) {
    decide(source, "missing", "Source is missing or deleted in this profile");
    ++preparing.signals.missing;
    return source;
  }
  source["available"] = true;
  source["revision"] = record->revision;
  const Json& placed_revision = json_member(card, "sourceRevision");
  // Only a signal: the record's present text is still used. A card without a stored revision
  // counts as unchanged.
  const bool changed = placed_revision.is_string() && placed_revision.get<std::string>() != record->revision;
  source["changedSinceSelection"] = changed;
  if (changed) ++preparing.signals.changed_or_stale;
  if (mode == "reference") {
    decide(source, "reference", "Available on request; not supplied in this preparation");
    ++preparing.signals.references;
    return source;
  }
  // Reference cards have returned by now and use up no reads.
  if (preparing.reads >= kDocumentReads) {
    decide(source, "document-limit", "Preparation inspects at most 50 selected documents");
    return source;
  }
  ++preparing.reads;
  auto read = memory::read_document_for_context(*store.memory, connection, record_id);
  if (!read) {
    // A store failure ends the whole preparation; lower codes become this card's status.
    if (read.error().status >= 500) return std::unexpected(std::move(read).error());
    const std::string_view status = read_failure_status(read.error().status);
    if (status == "stale") ++preparing.signals.changed_or_stale;
    decide(source, status, read.error().message);
    return source;
  }
  const Json& text_value = json_member(*read, "text");
  const std::string text = text_value.is_string() ? text_value.get<std::string>() : std::string();
  const std::size_t characters = char_count(text);
  // Sizes are filled in before the limits are tested, so a document left out for its size still
  // reports it. Estimates use characters and limits use bytes: "é" in UTF-8 is one character but
  // two bytes.
  source["characters"] = characters;
  source["estimatedTokens"] = estimated_tokens(characters);
  source["bytes"] = text.size();
  const Json& revisions = json_member(*read, "revisions");
  source["revisions"] = revisions.is_array() ? revisions : Json::array();
  const std::string block = fmt::format(
      "\n\n[Memory source {}; revision {}; {}]\n{}", record_id, record->revision,
      mode == "always" ? "person-approved standing source" : "person-selected reference", text);
  std::vector<std::string> covers;
  for (const Json& covered : source["revisions"]) {
    const Json& id = json_member(covered, "recordId");
    if (id.is_string()) covers.push_back(id.get<std::string>());
  }
  // One shared record is enough to leave out the whole document. If an included document covered
  // records A and B, a later card for B is a duplicate, and so is a document that covers B and C.
  if (std::any_of(covers.begin(), covers.end(), [&](const std::string& id) { return preparing.covered.contains(id); })) {
    decide(source, "duplicate", "This source overlaps a document already included");
    ++preparing.signals.duplicates;
    return source;
  }
  // Measures the document's text alone, without the heading added in block. A text of exactly the
  // limit passes.
  if (text.size() > kDocumentBytes) {
    decide(source, "document-size", "Document exceeds 12 KiB; it was not truncated");
    return source;
  }
  // Here the heading counts too. With 20,000 bytes gathered, a block of 5,000 would make 25,000,
  // above 24 KiB (24,576), and is left out; a later block of 4,000 makes 24,000 and still fits.
  if (preparing.text.size() + block.size() > kContextBytes) {
    decide(source, "context-size", "Preparation exceeds 24 KiB; this document was not truncated");
    return source;
  }
  // The text and the covered ids change only here, after the last check, so a refused document
  // takes no space and blocks no other through overlap.
  preparing.text += block;
  source["text"] = text;
  source["title"] = json_member(*read, "title");
  preparing.covered.insert(covers.begin(), covers.end());
  decide(source, "included", "Included in prepared text; supply/read are recorded by the conversation runner");
  return source;
}

}  // namespace

std::expected<Json, ApiError> prepare_agent_context(const AgentsStore& store, DbConnection& connection,
                                                    const Json& agent) {
  const Json& canvas_id = json_member(agent, "canvasId");
  const Json canvas =
      TRY(load_canvas(store, connection, canvas_id.is_string() ? canvas_id.get_ref<const std::string&>() : ""));
  const Json settings = effective_canvas_settings(canvas);
  Json cards = record_cards(json_member(canvas, "cards"));
  // The sort is stable, so cards that compare equal keep their order on the Canvas and the same
  // cards win each time.
  std::stable_sort(cards.begin(), cards.end(), compare_canvas_cards);
  const Json& instructions_value = json_member(settings, "instructions");
  const std::string instructions = instructions_value.is_string() ? instructions_value.get<std::string>() : "";
  // The instructions are the base of the text and are never shortened, so exceeding the limit is
  // an error and not an omission.
  if (instructions.size() > kContextBytes) {
    return std::unexpected(api_error(413, "Standing instructions exceed the preparation size limit."));
  }
  Preparing preparing;
  preparing.text = instructions;
  Json sources = Json::array();
  for (const Json& card : cards) {
    sources.push_back(TRY(decide_card(store, connection, card, json_member(settings, "access"), preparing)));
  }
  // Counts the finished text with instructions and block headings, so the total can be more than
  // the sum over the included sources.
  const std::size_t characters = char_count(preparing.text);
  const auto included = std::count_if(sources.begin(), sources.end(), source_is_included);
  // Must be worked out, like the included count, before sources is moved into the result.
  Json omissions = source_exclusion_json(sources);
  return Json{
      {"access", json_member(settings, "access")},
      {"agentId", json_member(agent, "id")},
      {"agentRevision", json_member(agent, "revision")},
      {"canvasId", json_member(canvas, "id")},
      {"canvasRevision", json_member(canvas, "revision")},
      {"connector", "local-claude-code"},
      {"createdAt", now_timestamp()},
      {"effort", json_member(settings, "effort")},
      {"id", new_uuid_string()},
      {"instructions", instructions},
      {"limits", {{"contextBytes", kContextBytes}, {"documentBytes", kDocumentBytes}, {"documents", kDocumentReads},
                  {"recordsPerDocument", memory::kMaxContextRecords}}},
      {"model", json_member(settings, "model")},
      {"omissions", std::move(omissions)},
      {"provider", json_member(settings, "provider")},
      {"providerRead", nullptr},
      {"signals", {{"changedOrStaleSources", preparing.signals.changed_or_stale},
                   {"duplicateSources", preparing.signals.duplicates},
                   {"missingSources", preparing.signals.missing},
                   {"referencesNotRequested", preparing.signals.references}}},
      {"sources", std::move(sources)},
      {"state", "prepared"},
      {"supplied", false},
      {"text", preparing.text},
      {"tokenEstimate", {{"approximate", true}, {"method", "ceil(Unicode characters / 4)"}, {"providerUsage", nullptr}}},
      {"totals", {{"bytes", preparing.text.size()},
                  {"characters", characters},
                  {"estimatedTokens", estimated_tokens(characters)},
                  {"includedDocuments", included},
                  {"inspectedDocuments", preparing.reads}}}};
}

// Gives the statuses, sizes and totals of a preparation made for this call, without the text
// itself.
std::expected<Json, ApiError> agent_preparation(const AgentsStore& store, std::string_view agent_id) {
  return store.memory->write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    const Json agent = TRY(load_agent(store, c, agent_id));
    Json preparation = TRY(prepare_agent_context(store, c, agent));
    // The text occurs in three places: whole, as the instructions, and per included source. All
    // three are removed; erasing a key that a source does not have does nothing.
    preparation.erase("text");
    preparation.erase("instructions");
    for (Json& source : preparation["sources"]) source.erase("text");
    return preparation;
  });
}

}  // namespace elvast::agents
