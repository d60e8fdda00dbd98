/*
 * Opens, edits and creates Memory records on behalf of a Canvas, translating between the Canvas's
 * "text" and the record's "body". An edit is three separate steps: a read to learn whether the
 * type is editable, the update, and a second read for the answer. A new note instead shares one
 * write transaction with the card that shows it, and its card list goes through set_canvas_cards
 * like other card changes.
 */
#include "agents/canvas_edits/canvas_records.h"

#include <array>

#include "agents/canvas/canvas_cards.h"
#include "agents/canvas/canvas_store.h"
#include "agents/canvas_edits/card_list.h"
#include "core/json_member.h"
#include "core/try.h"
#include "core/uuid.h"
#include "memory/reads/plain_text.h"
#include "memory/reads/record_tree.h"
#include "memory/records/record_create.h"
#include "memory/records/record_update.h"
#include "memory/store/memory_record.h"

namespace elvast::agents {

namespace {

// Either key may be absent and an empty object passes; the types of the values are not checked
// here.
std::expected<void, ApiError> check_title_and_text(const Json& body) {
  const bool shaped = body.is_object() && std::all_of(body.items().begin(), body.items().end(), [](const auto& item) {
                        return item.key() == "title" || item.key() == "text";
                      });
  if (!shaped) return std::unexpected(api_error(400, "Provide a title and text."));
  return {};
}

}  // namespace

std::expected<Json, ApiError> read_canvas_record(const AgentsStore& store, std::string_view record_id) {
  return store.memory->read([&](DbConnection& c) -> std::expected<Json, ApiError> {
    const memory::MemoryRecord record = TRY(memory::require_record(*store.memory, c, record_id));
    if (!record.is_live()) return std::unexpected(api_error(409, "This record is in the trash."));
    const bool editable = is_canvas_editable_type(record.type);
    std::string text = record.body;
    // An editable type has its text in the body. For other types the text is flattened from the
    // record's tree, so it serves for display only.
    if (!editable) {
      const Json tree = TRY(memory::open_record(*store.memory, c, record, false, false));
      text = memory::record_plain_text(tree);
    }
    return Json{{"id", record_id},         {"type", record.type}, {"title", record.title},
                {"text", std::move(text)}, {"revision", record.revision}, {"editable", editable}};
  });
}

std::expected<Json, ApiError> edit_canvas_record(const AgentsStore& store, std::string_view record_id,
                                                 const Json& body, const std::optional<std::string>& revision) {
  TRY(check_title_and_text(body));
  const Json view = TRY(read_canvas_record(store, record_id));
  // The flattened text of such a record does not carry its block structure, so it must not be
  // written back as a body.
  if (view["editable"] != true) return std::unexpected(api_error(409, "Open this record in Memory to edit its blocks."));
  // Only the keys that were sent go into the change, so an edit of the title alone does not
  // mention the body. The client's revision goes to update_record and is not compared with the
  // view read above.
  Json change = Json::object();
  if (body.contains("title")) change["title"] = body["title"];
  if (body.contains("text")) change["body"] = body["text"];
  TRY(memory::update_record(*store.memory, record_id, change, revision, {}));
  return read_canvas_record(store, record_id);
}

std::expected<Json, ApiError> add_canvas_note(const AgentsStore& store, std::string_view canvas_id, const Json& body,
                                              const std::optional<std::string>& revision) {
  TRY(check_title_and_text(body));
  return store.memory->write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    const Json document = TRY(open_canvas(store, c, canvas_id));
    TRY(check_item_revision(document, revision));
    Json cards = strip_card_provenance(json_member(document, "cards"));
    // Checked before the note is inserted. Otherwise set_canvas_cards would refuse the list with a
    // general 400 once the extra card was added.
    if (cards.size() >= static_cast<std::size_t>(kMaxCards)) {
      return std::unexpected(api_error(409, "This Canvas has 5,000 cards."));
    }
    const Json note = TRY(memory::insert_new_record(
        *store.memory, c,
        Json{{"type", "note"}, {"title", json_member(body, "title")}, {"body", json_member(body, "text")}}, {}));
    const auto [x, y] = next_card_position(cards);
    // The card names no mode or selection, so set_canvas_cards gives it "always" and true. It also
    // looks up the new note on this same connection and stamps its revision on the card.
    cards.push_back({{"id", new_uuid_string()}, {"recordId", note.at("id")}, {"x", x}, {"y", y}});
    return set_canvas_cards(store, c, document, cards);
  });
}

}  // namespace elvast::agents
