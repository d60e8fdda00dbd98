/*
 * Shapes stored Canvases into chooser entries and Memory records into id, type and title triples
 * for the picker. list_canvases does its work in one write transaction, because it may have to
 * create the home Canvas before it reads the ids and loads each document. search_canvas_records
 * opens no transaction itself and combines the results of one search, or of one or two listings.
 */
#include "agents/canvas_edits/canvas_listing.h"

#include "agents/canvas/canvas_cards.h"
#include "agents/canvas/canvas_store.h"
#include "core/json_member.h"
#include "core/text.h"
#include "core/try.h"
#include "db/db_query.h"
#include "memory/search/record_query.h"
#include "memory/search/record_search.h"

namespace elvast::agents {

using memory::from_database;

namespace {

constexpr std::int64_t kPickerPage = 50;

std::expected<Json, ApiError> canvas_entry(const AgentsStore& store, DbConnection& connection, std::string_view id) {
  const Json document = TRY(load_canvas(store, connection, id));
  // The anchor check and the title are read without TRY, so a Canvas whose anchor is gone stays in
  // the list, marked unavailable. A failure to load the document itself still fails the whole
  // list.
  const bool available = check_canvas_anchor(store, connection, document).has_value();
  auto title = canvas_title(store, connection, document);
  const Json& cards = json_member(document, "cards");
  const auto settings = cards.is_array() ? std::count_if(cards.begin(), cards.end(), [](const Json& card) {
    return card.is_object() && card.contains("setting");
  })
                                         : 0;
  return Json{{"id", id},
              {"anchor", json_member(document, "anchor")},
              {"title", title ? *title : std::string("Unavailable")},
              {"available", available},
              {"cards", cards.is_array() ? cards.size() : 0},
              {"settings", settings},
              {"revision", json_member(document, "revision")},
              {"updatedAt", json_member(document, "updatedAt")}};
}

void append_hits(Json& hits, const Json& items) {
  if (!items.is_array()) return;
  for (const Json& item : items) {
    hits.push_back(
        {{"id", json_member(item, "id")}, {"type", json_member(item, "type")}, {"title", json_member(item, "title")}});
  }
}

}  // namespace

std::expected<Json, ApiError> list_canvases(const AgentsStore& store) {
  return store.memory->write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    // Comes before the SELECT so that a home Canvas made just now is among the ids.
    TRY(get_or_create_canvas(store, c, "home", ""));
    // anchor<>'home' is 0 for the home row and 1 for the others, so ascending order puts home
    // first; rowid DESC then sorts the rest.
    const auto ids = TRY(from_database(query_rows(
        c, "SELECT id FROM local_agent_canvases WHERE account_id=? ORDER BY anchor<>'home',rowid DESC",
        [](const DbRow& row) { return row.text(0); }, store.account_id())));
    Json canvases = Json::array();
    for (const std::string& id : ids) canvases.push_back(TRY(canvas_entry(store, c, id)));
    return Json{{"canvases", std::move(canvases)}, {"limits", canvas_limits_json()}};
  });
}

std::expected<Json, ApiError> search_canvas_records(const AgentsStore& store, std::string_view q, std::int64_t after) {
  Json hits = Json::array();
  // Text of nothing but white space counts as no search. A real search ignores the offset and
  // gives a null cursor, so it has a single page.
  if (!trim_unicode(q).empty()) {
    const Json found = TRY(memory::search_records(*store.memory, q, "", "", kPickerPage));
    append_hits(hits, json_member(found, "results"));
    return Json{{"records", std::move(hits)}, {"nextCursor", nullptr}};
  }
  memory::RecordQuery newest;
  newest.scope = "all";
  newest.limit = kPickerPage;
  newest.offset = after;
  const Json listed = TRY(memory::list_records(*store.memory, newest));
  // Folders join only at offset 0. The cursor comes from the newest-first listing alone, so the
  // folders put in front do not shift the next page.
  if (after == 0) {
    memory::RecordQuery folders;
    folders.scope = "all";
    folders.types = {"folder"};
    folders.sort = "title";
    folders.limit = kPickerPage;
    append_hits(hits, json_member(TRY(memory::list_records(*store.memory, folders)), "records"));
  }
  append_hits(hits, json_member(listed, "records"));
  return Json{{"records", std::move(hits)}, {"nextCursor", json_member(listed, "nextCursor")}};
}

}  // namespace elvast::agents
