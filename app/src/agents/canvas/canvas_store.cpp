/*
 * Keeps Canvas documents as JSON text in the local_agent_canvases table, each row tied to an
 * account, an anchor key and a fingerprint. Reading goes through load_canvas, which verifies the
 * document, and opening adds check_canvas_anchor, so a Canvas whose agent or record is unavailable
 * is not opened. get_or_create_canvas is the path that makes new documents, and it writes them
 * through save_canvas. Each step hands its error straight to the caller. delete_canvas starts its
 * own write, while the other database functions work on the connection they are given.
 */
#include "agents/canvas/canvas_store.h"

#include "agents/store/stored_document.h"

#include "core/json_member.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_query.h"
#include "memory/store/memory_record.h"

namespace elvast::agents {

using memory::from_database;

namespace {

ApiError canvas_not_found() { return api_error(404, "Canvas not found."); }

}  // namespace

// The key goes into the anchor column, where get_or_create_canvas looks it up. Home has no id in
// its key, so an account has one key for it.
std::string canvas_anchor_key(const Json& anchor) {
  const std::string kind = text_member(anchor, "kind");
  if (kind == "home") return "home";
  return kind + ":" + text_member(anchor, "id");
}

std::expected<void, ApiError> save_canvas(const AgentsStore& store, DbConnection& connection, const Json& document) {
  const std::string text = canonical_document_text(document);
  // The size is checked before the write, so a document past the allowance leaves the stored row
  // as it was.
  TRY(check_agent_history_allowance(store, connection, static_cast<std::int64_t>(text.size())));
  TRY(from_database(connection.execute(
      "INSERT INTO local_agent_canvases VALUES(?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET "
      "document=excluded.document,fingerprint=excluded.fingerprint WHERE account_id=excluded.account_id",
      text_member(document, "id"), store.account_id(), canvas_anchor_key(json_member(document, "anchor")), text,
      document_fingerprint(document))));
  return {};
}

std::expected<Json, ApiError> load_canvas(const AgentsStore& store, DbConnection& connection, std::string_view id) {
  struct Row {
    std::string document;
    std::string fingerprint;
  };
  // The account is part of the lookup, so the id of another profile's Canvas gives the same 404 as
  // an unknown id.
  auto row = TRY(from_database(query_optional(
      connection, "SELECT document,fingerprint FROM local_agent_canvases WHERE id=? AND account_id=?",
      [](const DbRow& r) -> DbResult<Row> {
        auto document = r.text(0);
        if (!document) return std::unexpected(std::move(document).error());
        auto fingerprint = r.text(1);
        if (!fingerprint) return std::unexpected(std::move(fingerprint).error());
        return Row{std::move(*document), std::move(*fingerprint)};
      },
      id, store.account_id())));
  if (!row) return std::unexpected(api_error(404, "Canvas not found in this local profile."));
  Json document = TRY(parse_stored_document(row->document, row->fingerprint));
  const Json& stored_id = json_member(document, "id");
  // The fingerprint covers only the document, so a text copied into another row together with its
  // fingerprint would still match. Comparing the id inside with the requested one catches that.
  if (!stored_id.is_string() || stored_id.get_ref<const std::string&>() != id) {
    return std::unexpected(api_error(409, "Canvas identity changed outside Elvast."));
  }
  return document;
}

std::expected<std::int64_t, ApiError> count_canvases(const AgentsStore& store, DbConnection& connection) {
  auto count = TRY(from_database(query_optional(connection,
                                                "SELECT count(*) FROM local_agent_canvases WHERE account_id=?",
                                                [](const DbRow& r) { return r.integer(0); }, store.account_id())));
  return count.value_or(0);
}

// Looks the anchor up and inserts only when there is no row. These are separate statements, so the
// caller's transaction must span both to keep two first uses from each making a Canvas.
std::expected<Json, ApiError> get_or_create_canvas(const AgentsStore& store, DbConnection& connection,
                                                   std::string_view kind, std::string_view id) {
  // Home skips this test because its id is ignored; open_canvas passes an empty one.
  if (kind != "home") {
    if ((kind != "agent" && kind != "record") || !is_uuid_text(id)) return std::unexpected(canvas_not_found());
  }
  // An agent's Canvas is reached through the canvasId in the agent's document and is not made
  // here, even when its row is gone.
  if (kind == "agent") {
    const Json agent = TRY(load_agent(store, connection, id));
    return load_canvas(store, connection, text_member(agent, "canvasId"));
  }
  // Must match what canvas_anchor_key builds on saving, for example "record:" and the id.
  // Otherwise the lookup would miss the existing row.
  const std::string anchor_key = kind == "home" ? std::string("home") : "record:" + std::string(id);
  auto existing = TRY(from_database(query_optional(
      connection, "SELECT id FROM local_agent_canvases WHERE account_id=? AND anchor=?",
      [](const DbRow& r) { return r.text(0); }, store.account_id(), anchor_key)));
  if (existing) {
    Json document = TRY(load_canvas(store, connection, *existing));
    TRY(check_canvas_anchor(store, connection, document));
    return document;
  }
  const std::string now = now_timestamp();
  Json document{{"id", new_uuid_string()},
                {"anchor", {{"kind", kind}, {"id", kind == "home" ? Json(nullptr) : Json(id)}}},
                {"revision", new_uuid_string()},
                {"cards", Json::array()},
                {"createdAt", now},
                {"updatedAt", now}};
  // Comes before the save, so a record that is missing or not live gets no Canvas.
  TRY(check_canvas_anchor(store, connection, document));
  // With 1,999 canvases one more can be made; at 2,000 the next is refused. Existing ones returned
  // earlier and still open at the limit.
  if (TRY(count_canvases(store, connection)) >= kMaxCanvases) {
    return std::unexpected(api_error(409, "This profile has 2,000 canvases."));
  }
  TRY(save_canvas(store, connection, document));
  return document;
}

std::expected<Json, ApiError> open_canvas(const AgentsStore& store, DbConnection& connection, std::string_view id) {
  // The first opening of home inserts a row, so this call can write even though the other ids only
  // read.
  if (id == "home") return get_or_create_canvas(store, connection, "home", "");
  Json document = TRY(load_canvas(store, connection, id));
  TRY(check_canvas_anchor(store, connection, document));
  return document;
}

// Home needs no check because it hangs on nothing else. A kind other than home, agent or record is
// answered as not found.
std::expected<void, ApiError> check_canvas_anchor(const AgentsStore& store, DbConnection& connection,
                                                  const Json& document) {
  const Json& anchor = json_member(document, "anchor");
  const Json& kind = json_member(anchor, "kind");
  const std::string anchor_id = text_member(anchor, "id");
  if (kind == "home") return {};
  if (kind == "agent") {
    // Only success or failure matters here; the loaded agent is dropped.
    TRY(load_agent(store, connection, anchor_id));
    return {};
  }
  if (kind == "record") {
    const memory::MemoryRecord record = TRY(memory::require_record(*store.memory, connection, anchor_id));
    if (!record.is_live()) return std::unexpected(api_error(409, "Restore this Memory record before opening its Canvas."));
    return {};
  }
  return std::unexpected(canvas_not_found());
}

// Reads the agent's name or the record's title at each call, so a renamed one shows its new title.
// Unlike check_canvas_anchor it does not ask whether the record is live.
std::expected<std::string, ApiError> canvas_title(const AgentsStore& store, DbConnection& connection,
                                                  const Json& document) {
  const Json& anchor = json_member(document, "anchor");
  const Json& kind = json_member(anchor, "kind");
  const std::string anchor_id = text_member(anchor, "id");
  if (kind == "agent") {
    const Json agent = TRY(load_agent(store, connection, anchor_id));
    return text_member(agent, "name") + " \u00b7 personality";
  }
  if (kind == "record") return TRY(memory::require_record(*store.memory, connection, anchor_id)).title;
  return std::string("Canvas");
}

// Guards against overwriting a newer version: the caller sends the revision it read. An empty
// revision counts as none and gives 428, and a stored revision that is not text matches nothing
// and gives 412.
std::expected<void, ApiError> check_item_revision(const Json& document, const std::optional<std::string>& revision) {
  if (!revision || revision->empty()) {
    return std::unexpected(api_error(428, "Read this item before changing it and send its revision."));
  }
  const Json& stored = json_member(document, "revision");
  if (!stored.is_string() || stored.get_ref<const std::string&>() != *revision) {
    return std::unexpected(api_error(412, "This item changed. Reopen it before saving; keep your draft."));
  }
  return {};
}

std::expected<void, ApiError> delete_canvas(const AgentsStore& store, std::string_view id,
                                            const std::optional<std::string>& revision) {
  // Loading, checking the revision and deleting share one write, so the document cannot change
  // between the check and the delete.
  return store.memory->write([&](DbConnection& c) -> std::expected<void, ApiError> {
    const Json document = TRY(load_canvas(store, c, id));
    TRY(check_item_revision(document, revision));
    // Comes after the revision check, so a stale revision on a home Canvas gives 412 and not this
    // 409. The anchor itself is not checked, so a Canvas can be removed even when its record is no
    // longer live.
    if (json_member(json_member(document, "anchor"), "kind") != "record") {
      return std::unexpected(api_error(409, "Only a Canvas on a Memory record can be removed here."));
    }
    TRY(from_database(
        c.execute("DELETE FROM local_agent_canvases WHERE id=? AND account_id=?", id, store.account_id())));
    return {};
  });
}

}  // namespace elvast::agents
