/*
 * Carries out the Memory writes that a tool call asks for. Each tool reads its arguments from
 * JSON, builds a document or a change from them, hands it to the memory layer on the caller's
 * connection and returns a short JSON summary of what was stored. Bad arguments end the call with
 * an ApiError before the first write, and TRY passes on errors from the layers below. No tool
 * commits or rolls back here, so one that fails after its first insert depends on the caller to
 * undo it.
 */
#include "capabilities/memory_tools.h"

#include "capabilities/markdown_blocks.h"
#include "capabilities/record_projections.h"
#include "core/json_member.h"
#include "core/try.h"
#include "memory/links/manual_links.h"
#include "memory/records/record_create.h"
#include "memory/records/record_update.h"
#include "memory/store/memory_record.h"
#include "memory/store/provenance.h"
#include "memory/store/record_origin.h"
#include "memory/views/property_schema.h"
#include "memory/views/saved_views.h"

namespace elvast::capabilities {


namespace {

// Takes the vector by value so that whole block trees can be moved out of it. An empty vector
// gives [] rather than null.
Json blocks_json(std::vector<Json> blocks) {
  Json list = Json::array();
  for (Json& block : blocks) list.push_back(std::move(block));
  return list;
}

}  // namespace

// Builds the whole document, with any Markdown blocks as its "children", and stores it with one
// insert. A page or a note may have a body, but only a page takes Markdown; a page given both
// keeps them under separate keys.
ToolResult memory_create(const memory::MemoryStore& store, DbConnection& connection, const ToolContext& context,
                         const Json& arguments) {
  // An empty or non-text value reads as absent, so {"type": 5} makes a note, while {"type":
  // "task"} is refused below.
  const std::string type = text_arg(arguments, "type").value_or("note");
  if (type != "folder" && type != "page" && type != "note") {
    return std::unexpected(api_error(400, "Create a folder, a page or a note."));
  }
  const auto title = text_arg(arguments, "title");
  if (!title) return std::unexpected(api_error(400, "Give it a title."));
  Json document{{"type", type}, {"title", *title}};
  if (auto parent = text_arg(arguments, "parentId")) document["parentId"] = *parent;

  // There are two layers to take off: TRY returns the error of a bad argument, and what is left is
  // an optional that is empty when no body was given.
  const auto body = TRY(optional_text_arg(arguments, "body", kMaxToolTextBytes));
  if (body) {
    if (type == "folder") {
      return std::unexpected(api_error(400, "A folder has no text; create a page or a note inside it."));
    }
    document["body"] = *body;
  }
  const auto markdown = TRY(optional_text_arg(arguments, "markdown", kMaxToolTextBytes));
  if (markdown) {
    if (type != "page") return std::unexpected(api_error(400, "Markdown content belongs to a page."));
    auto blocks = markdown_blocks(*markdown);
    // The limit counts top-level blocks. "- a\n  - b" is one block here, because b sits in the
    // children of a.
    if (blocks.size() > kMaxBlocksAtOnce) return std::unexpected(api_error(413, "Create at most 400 blocks at once."));
    document["children"] = blocks_json(std::move(blocks));
  }
  // Props that are not an object, and tags that are not an array, are left out of the document
  // without an error.
  if (const Json& props = json_member(arguments, "props"); props.is_object()) document["props"] = props;
  if (const Json& tags = json_member(arguments, "tags"); tags.is_array()) document["tags"] = tags;

  const Json created = TRY(memory::insert_new_record(store, connection, document, context.actor));
  const std::string id = created.at("id").get<std::string>();
  // The origin is stored under the new record's id, so it has to follow the insert. If saving it
  // fails, the call returns an error although the record is already inserted, and the caller's
  // rollback has to remove it.
  if (context.agent_id) {
    TRY(memory::save_record_origin(store, connection, id,
                                   memory::conversation_origin(context.agent_id, context.conversation_id,
                                                               context.message_id, context.turn_id)));
  }
  const Json& children = json_member(created, "children");
  // at() throws when a key is absent, so the created record must have an id, type, title and
  // revision; parentId may be absent and is then null. "blocks" is a number here, whereas
  // memory_append returns a list under that key.
  return Json{{"id", id},
              {"type", created.at("type")},
              {"title", created.at("title")},
              {"revision", created.at("revision")},
              {"parentId", json_member(created, "parentId")},
              {"blocks", children.is_array() ? children.size() : 0}};
}

// Collects only the fields that were given into a sparse change and applies it against the
// revision the caller has read. The checks on id, revision and an empty change come first, so a
// call that fails them reads nothing from the store.
ToolResult memory_update(const memory::MemoryStore& store, DbConnection& connection, const ToolContext& context,
                         const Json& arguments) {
  const auto id = text_arg(arguments, "id");
  if (!id) return std::unexpected(api_error(400, "Name the record by its ID."));
  const auto revision = text_arg(arguments, "revision");
  if (!revision) return std::unexpected(api_error(428, "Read the record first and pass its revision."));
  Json change = Json::object();
  if (auto title = TRY(optional_text_arg(arguments, "title", kMaxTitleBytes))) change["title"] = *title;
  if (auto body = TRY(optional_text_arg(arguments, "body", kMaxToolTextBytes))) change["body"] = *body;
  if (const Json& props = json_member(arguments, "props"); props.is_object()) change["props"] = props;
  if (const Json& tags = json_member(arguments, "tags"); tags.is_array()) change["tags"] = tags;
  // This tests for keys, not for values: {"tags": []} puts one key into the change and goes
  // through, while {"tags": "x"} adds none and is refused if nothing else was given.
  if (change.empty()) {
    return std::unexpected(api_error(400, "Nothing to change: give a title, text, properties or tags."));
  }
  // An agent adds to what the person wrote; it never rewrites their text.
  if (change.contains("body") && context.agent_id) {
    const Json provenance = TRY(memory::get_record_provenance(store, connection, *id));
    // Equality with Json(true) holds only for a boolean true. A null or absent "body" entry
    // compares unequal without throwing, where get<bool>() would throw on null.
    if (json_member(provenance, "body") == Json(true)) {
      return std::unexpected(
          api_error(403, "The person wrote this text; add a new block or ask them instead of rewriting it."));
    }
  }
  // The tool changes no record's file, so nothing is released for removal after the commit.
  std::vector<std::filesystem::path> released;
  const Json updated =
      TRY(memory::apply_record_update(store, connection, *id, change, revision, context.actor, released));
  return Json{{"id", updated.at("id")},
              {"type", updated.at("type")},
              {"title", updated.at("title")},
              {"revision", updated.at("revision")}};
}

// Inserts each top-level block as a record of its own under the page, in document order, and
// reports the new ids along with the page's revision. The page is looked up and the blocks are
// counted before the first insert.
ToolResult memory_append(const memory::MemoryStore& store, DbConnection& connection, const ToolContext& context,
                         const Json& arguments) {
  const auto id = text_arg(arguments, "id");
  if (!id) return std::unexpected(api_error(400, "Name the page by its ID."));
  const auto markdown = text_arg(arguments, "markdown");
  if (!markdown) return std::unexpected(api_error(400, "Give the blocks as Markdown."));
  // size() counts bytes, so text outside ASCII reaches the limit with fewer characters.
  if (markdown->size() > kMaxToolTextBytes) return std::unexpected(api_error(413, "Append at most 64 KiB at once."));
  const memory::MemoryRecord page = TRY(memory::require_record(store, connection, *id));
  if (page.type != "page" && page.type != "note") {
    return std::unexpected(api_error(400, "Blocks are appended to a page."));
  }
  auto blocks = markdown_blocks(*markdown);
  // Markdown made up of blank lines gives no blocks, so it is refused here instead of passing as
  // an append that did nothing.
  if (blocks.empty() || blocks.size() > kMaxBlocksAtOnce) {
    return std::unexpected(api_error(400, "Give 1 to 400 blocks as Markdown."));
  }
  Json created_blocks = Json::array();
  for (Json& block : blocks) {
    // Only the top-level block gets a parentId; nested items go along inside its "children".
    block["parentId"] = page.id;
    // The first failure ends the call; the caller's rollback removes the rest.
    const Json created = TRY(memory::insert_new_record(store, connection, block, context.actor));
    // Only top-level blocks are listed. Their {id, revision} pairs, like those of the result
    // itself, have the shape that touched_records collects.
    created_blocks.push_back(
        {{"id", created.at("id")}, {"type", created.at("type")}, {"revision", created.at("revision")}});
  }
  // The page is read again because the copy above dates from before the inserts, and its revision
  // may be out of date by now.
  const memory::MemoryRecord after = TRY(memory::require_record(store, connection, page.id));
  return Json{{"id", after.id}, {"revision", after.revision}, {"blocks", std::move(created_blocks)}};
}

// Passes an absent sourceId or targetId on as null and leaves the verdict to insert_link. The
// edge's id is returned as "edgeId", so touched_records finds no "id" in the result and does not
// take the edge for a record.
ToolResult memory_link(const memory::MemoryStore& store, DbConnection& connection, const ToolContext& context,
                       const Json& arguments) {
  Json document{{"sourceId", json_or_null(text_arg(arguments, "sourceId"))},
                {"targetId", json_or_null(text_arg(arguments, "targetId"))}};
  if (auto type = text_arg(arguments, "type")) document["type"] = *type;
  if (auto note = TRY(optional_text_arg(arguments, "note", kMaxLinkNoteBytes))) document["note"] = *note;
  const Json link = TRY(memory::insert_link(store, connection, document, context.actor));
  return Json{{"edgeId", json_member(link, "id")},
              {"sourceId", json_member(link, "sourceId")},
              {"targetId", json_member(link, "targetId")},
              {"type", json_member(link, "type")}};
}

// Hands "properties" to the store as given, or as null when absent, without checking its form
// here. The revision is optional, unlike in memory_update, and an absent one is passed on as an
// empty optional.
ToolResult memory_schema_save(const memory::MemoryStore& store, DbConnection& connection, const ToolContext& context,
                              const Json& arguments) {
  const std::string scope = scope_arg(arguments);
  const Json document{{"properties", json_member(arguments, "properties")}};
  const Json stored =
      TRY(memory::store_property_schema(store, connection, scope, document, text_arg(arguments, "revision"), context.actor));
  return Json{{"scope", json_member(stored, "scope")},
              {"properties", json_member(stored, "properties")},
              {"revision", json_member(stored, "revision")}};
}

// Takes no ToolContext, since upsert_view is given no actor. An absent name or layout is sent as
// null, but "id" and "config" are left out altogether when absent or of the wrong type.
ToolResult memory_views_save(const memory::MemoryStore& store, DbConnection& connection, const Json& arguments) {
  Json document{{"scope", scope_arg(arguments)},
                {"name", json_or_null(text_arg(arguments, "name"))},
                {"layout", json_or_null(text_arg(arguments, "layout"))}};
  if (auto id = text_arg(arguments, "id")) document["id"] = *id;
  if (const Json& config = json_member(arguments, "config"); config.is_object()) document["config"] = config;
  const Json view = TRY(memory::upsert_view(store, connection, document, text_arg(arguments, "revision")));
  return Json{{"id", json_member(view, "id")},
              {"scope", json_member(view, "scope")},
              {"name", json_member(view, "name")},
              {"layout", json_member(view, "layout")},
              {"revision", json_member(view, "revision")}};
}

}  // namespace elvast::capabilities
