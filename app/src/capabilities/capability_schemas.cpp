/*
 * Builds the argument schemas that the capability table hands out, one function for each tool.
 * Small helpers make the property shapes (a plain type, a list of strings, an open map, a fixed
 * choice), and object_schema closes them into an object. Each call builds a new value from
 * constants, so there is no shared state and no order of calls to keep. A schema's properties and
 * its required names are written out separately and must be kept the same by hand, as nothing here
 * compares them.
 */
#include "capabilities/capability_schemas.h"

namespace elvast::capabilities {

namespace {

// A property of one type, or of the pair (type, "null") when the model may
// leave it out; a description only where one is given.
Json property(std::string_view type, bool nullable, std::string_view description = {}) {
  // For example, property("string", true) has the type ["string", "null"] and property("string",
  // false) plain "string".
  Json result = Json::object();
  result["type"] = nullable ? Json::array({type, "null"}) : Json(type);
  if (!description.empty()) result["description"] = description;
  return result;
}

// The null is for the list as a whole; its elements must be strings.
Json string_list(bool nullable, std::string_view description = {}) {
  Json result = property("array", nullable, description);
  // nlohmann::json reads a braced list of key and value pairs as an object, so this is {"type":
  // "string"}.
  result["items"] = {{"type", "string"}};
  return result;
}

// For maps whose keys the schema does not fix, the one kind of object here that is left open. What
// the keys may be can only be told in the description.
Json free_map(std::string_view description = {}) {
  Json result = property("object", true, description);
  result["additionalProperties"] = true;
  return result;
}

// Null is not accepted, so the model has to name one of the values.
Json one_of(std::initializer_list<std::string_view> values, std::string_view description = {}) {
  Json result = property("string", false, description);
  result["enum"] = Json::array();
  for (auto value : values) result["enum"].push_back(value);
  return result;
}

}  // namespace

Json object_schema(Json properties, std::initializer_list<std::string_view> required) {
  // Starts as an array so that an empty list is written as [] and not as null.
  Json names = Json::array();
  for (auto name : required) names.push_back(name);
  return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(names)},
          {"additionalProperties", false}};
}

// The arguments of the memory.schema tool, hence the word twice in the name.
Json memory_schema_schema() {
  return object_schema({{"scope", property("string", true, "A folder or page ID, or null for the top of Memory.")}},
                       {"scope"});
}

// Here q may be empty but not null, unlike the filter in memory_list_schema. The range of limit
// stands only in the description; no minimum or maximum is set, so the schema alone does not hold
// the number to it.
Json memory_search_schema() {
  return object_schema({{"q", property("string", false, "Words to search for; empty for recent records.")},
                        {"type", property("string", true, "One record type, or null.")},
                        {"limit", property("integer", true, "1 to 50 results.")}},
                       {"q", "type", "limit"});
}

Json memory_list_schema() {
  return object_schema({{"parentId", property("string", true, "The folder or page ID, or null for the top.")},
                        {"types", string_list(true, "Record types to include, or null for all.")},
                        {"q", property("string", true, "Filter text, or null.")},
                        {"limit", property("integer", true, "1 to 100 records.")}},
                       {"parentId", "types", "q", "limit"});
}

Json memory_read_schema() { return object_schema({{"id", property("string", false, "The record ID.")}}, {"id"}); }

// One shape serves three record types, so what suits only one of them can be null: a note sends
// body with a null markdown, a page the reverse. Only type and title must have a value.
Json memory_create_schema() {
  return object_schema(
      {{"type", one_of({"folder", "page", "note"}, "folder, page or note.")},
       {"title", property("string", false)},
       {"markdown", property("string", true,
                             "The content of a page as Markdown (headings, paragraphs, lists, to-dos, quotes, "
                             "code), or null.")},
       {"body", property("string", true, "The text of a note, or null.")},
       {"parentId",
        property("string", true, "The folder or page to create it in, or null for the top of Memory.")},
       {"props", free_map("Properties: text, numbers, yes/no or lists of text, matching the database's declared "
                          "properties.")},
       {"tags", string_list(true)}},
      {"type", "title", "markdown", "body", "parentId", "props", "tags"});
}

// A change must name its record and the revision it is based on, so these two cannot be null. The
// other fields can, and for body null means that the text is kept.
Json memory_update_schema() {
  return object_schema(
      {{"id", property("string", false)},
       {"revision", property("string", false, "The revision from memory.read; a stale one is refused.")},
       {"title", property("string", true)},
       {"body", property("string", true, "New text for a note or a block, or null to keep it.")},
       {"props", free_map()},
       {"tags", string_list(true)}},
      {"id", "revision", "title", "body", "props", "tags"});
}

// Asks for no revision, unlike memory_update_schema: the new blocks go after what the page holds
// and replace nothing.
Json memory_append_schema() {
  return object_schema({{"id", property("string", false, "The page ID.")}, {"markdown", property("string", false)}},
                       {"id", "markdown"});
}

Json memory_link_schema() {
  return object_schema(
      {{"sourceId", property("string", false)},
       {"targetId", property("string", false)},
       {"type", property("string", true, "The relationship in lower case, or null for related.")},
       {"note", property("string", true)}},
      {"sourceId", "targetId", "type", "note"});
}

Json memory_schema_save_schema() {
  // Each element is a closed object of its own with all four keys, such as {"name": "Status",
  // "type": "select", "options": ["Open", "Done"], "description": null}. The type names are
  // repeated in the tool descriptions of the capability table, so a new one has to be added there
  // as well.
  Json declared = object_schema({{"name", property("string", false)},
                                 {"type", one_of({"text", "select", "multi", "number", "checkbox", "date",
                                                  "reference"})},
                                 {"options", string_list(true)},
                                 {"description", property("string", true)}},
                                {"name", "type", "options", "description"});
  Json properties = property("array", false);
  // The property helper takes no element shape, so it is set afterwards.
  properties["items"] = std::move(declared);
  return object_schema(
      {{"scope", property("string", true, "The folder or page ID, or null for the top of Memory.")},
       {"revision", property("string", true,
                             "The schema's revision from memory.schema when changing it; null for the first "
                             "declaration.")},
       {"properties", std::move(properties)}},
      {"scope", "revision", "properties"});
}

Json memory_views_schema() { return object_schema({{"scope", property("string", true)}}, {"scope"}); }

// One tool both creates and changes views: a null id asks for a new view, an id with its revision
// for a change. The model learns the keys of config from the description alone, so that text must
// follow what the views accept.
Json memory_views_save_schema() {
  return object_schema(
      {{"scope", property("string", true)},
       {"id", property("string", true, "The view to change, or null to create one.")},
       {"revision", property("string", true, "The view's revision when changing it.")},
       {"name", property("string", false)},
       {"layout", one_of({"table", "page", "list", "card", "kanban", "graph"})},
       {"config", free_map("sort (updated, created, title, type), dir (asc, desc), types, tags, q, visible (type, "
                           "tags, updated, created, excerpt, links or prop:<name>), groupBy (none, type, tag, "
                           "parent or prop:<name>).")}},
      {"scope", "id", "revision", "name", "layout", "config"});
}

// Points to the record by its ID and carries none of its content. The template names are repeated
// in the tool's description and have to be changed together with it.
Json feed_compose_schema() {
  return object_schema(
      {{"recordId", property("string", false)},
       {"template", one_of({"note", "decision", "document", "progress", "artifact", "question"})},
       {"reason", property("string", true, "Why it is in the feed, in one line.")},
       {"conversationId", property("string", true)},
       {"messageId", property("string", true)}},
      {"recordId", "template", "reason", "conversationId", "messageId"});
}

// An explicit empty object, because a bare {} would turn properties into null.
Json feed_list_schema() { return object_schema(Json::object(), {}); }

Json feed_dismiss_schema() { return object_schema({{"id", property("string", false)}}, {"id"}); }

}  // namespace elvast::capabilities
