/*
 * Holds the fixed table of tools and decides which of them an agent gets. A ToolContext carries
 * the agent's access level and curator flag; offered_tool_names filters the table by it, and
 * tool_definitions turns names into function definitions for the model. For display, tools_listing
 * runs the same filter for each agent that is not archived and adds the whole table. The table is
 * constant, so these functions share no changing state. The functions at the end read titles and
 * text arguments out of JSON.
 */
#include "capabilities/capability_table.h"

#include <array>
#include <fmt/format.h>

#include "capabilities/capability_schemas.h"
#include "core/json_member.h"

namespace elvast::capabilities {


namespace {

// A row holds the name, the app, the access word, the description and the function that builds the
// schema. Keeping a function instead of a finished Json lets the array be constexpr, and the
// schema is built at each use. Tools are offered and listed in row order. The count must follow
// the rows: taking one out while leaving 14 would compile and add an empty row at the end.
constexpr std::array<Capability, 14> kCapabilities{{
    {"memory.schema", "Memory", "read",
     "What Memory holds: record and block types, the declared properties of a folder or page used as a database "
     "(text, select, multi, number, checkbox, date, reference), and the view layouts.",
     memory_schema_schema},
    {"memory.search", "Memory", "read",
     "Search Memory by words: notes, pages and their blocks, folders, prompts, conversations. Empty text lists "
     "recent records.",
     memory_search_schema},
    {"memory.list", "Memory", "read",
     "List the records in a folder or page (or at the top of Memory) with their properties, as a database table "
     "would show them.",
     memory_list_schema},
    {"memory.read", "Memory", "read",
     "Read one record: its text as Markdown, its properties, its blocks with IDs and revisions, its links and "
     "where it came from.",
     memory_read_schema},
    {"memory.create", "Memory", "write",
     "Create a folder (a project or database), a page (markdown becomes its blocks) or a note, in a folder or at "
     "the top of Memory, with optional properties and tags. Returns the new record's ID and revision.",
     memory_create_schema},
    {"memory.update", "Memory", "write",
     "Change a record's title, text, properties or tags, given the revision you read. A page's content is changed "
     "by updating or creating its blocks (memory.read lists them). The person's own text is never rewritten by "
     "this.",
     memory_update_schema},
    {"memory.append", "Memory", "write",
     "Add blocks to the end of a page from Markdown, keeping what the page already holds.", memory_append_schema},
    {"memory.link", "Memory", "write",
     "Link two records with a named relationship (related, source, depends_on, decision\u2026).",
     memory_link_schema},
    {"memory.schema.save", "Memory", "write",
     "Declare the properties of a folder or page used as a database: each with a name, a type (text, select, "
     "multi, number, checkbox, date, reference) and options for choices.",
     memory_schema_save_schema},
    {"memory.views", "Memory", "read",
     "The saved views of a folder, page or the top of Memory: name, layout (table, page, list, card, kanban, "
     "graph) and settings.",
     memory_views_schema},
    {"memory.views.save", "Memory", "write",
     "Create or change a saved view: a name, a layout (table, page, list, card, kanban, graph) and its settings "
     "(sort, filters, visible properties, grouping).",
     memory_views_save_schema},
    {"feed.compose", "Feed", "curate",
     "Show a record in the person's feed: a template (note, decision, document, progress, artifact, question), a "
     "short reason, and the conversation or message that is its evidence.",
     feed_compose_schema},
    {"feed.list", "Feed", "curate", "The feed as it is now: each entry's record, template, reason and state.",
     feed_list_schema},
    {"feed.dismiss", "Feed", "curate", "Take an entry out of the feed; the record stays in Memory.",
     feed_dismiss_schema},
}};

}  // namespace

// The id and level are copied, so the context does not depend on the views passed in. Its change
// allowance starts full at kChangesPerTurn, whatever an earlier context has used.
ToolContext agent_tool_context(std::string_view agent_id, std::string_view access_level, bool curator) {
  ToolContext context;
  context.access_level = std::string(access_level);
  context.actor = memory::Actor{.kind = "agent", .role = "chat", .id = std::string(agent_id)};
  context.agent_id = std::string(agent_id);
  context.remaining_changes = kChangesPerTurn;
  context.may_curate = curator;
  return context;
}

std::span<const Capability> capability_table() { return kCapabilities; }

// The result points into the constant table, so it stays valid for the whole run and is not to be
// freed. Null means that no tool has exactly this dotted name.
const Capability* find_capability(std::string_view name) {
  // Only these lengths occur in the table; anything else misses at once.
  switch (name.size()) {
    // The lengths go from feed.list (9) to memory.schema.save (18). A new name of another length
    // needs its own case here; without it offered_tool_names would still offer the tool but
    // tool_definitions would drop it.
    case 9: case 11: case 12: case 13: case 17: case 18: break;
    default: return nullptr;
  }
  for (const Capability& capability : kCapabilities) {
    if (capability.name == name) return &capability;
  }
  return nullptr;
}

// Turns memory.views.save into memory_views_save. No name in the table has an underscore of its
// own, so two tools cannot end up with the same model name.
std::string model_tool_name(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    if (c == '.') c = '_';
  }
  return result;
}

// Curating takes both the write level and the flag: a curator whose level is "read" gets the read
// tools and none of the feed's. A level other than "read" or "write", such as "none", allows
// nothing.
bool access_allows(const ToolContext& context, std::string_view access) {
  const bool reads = context.access_level == "read" || context.access_level == "write";
  const bool writes = context.access_level == "write";
  if (access == "read") return reads;
  if (access == "write") return writes;
  if (access == "curate") return writes && context.may_curate;
  // An access word not known here is refused, so a mistyped row hides its tool instead of opening
  // it to everyone.
  return false;
}

// With the present rows this gives 5 names for level "read", 11 for "write", all 14 for "write"
// with the curator flag, and none for other levels.
std::vector<std::string> offered_tool_names(const ToolContext& context) {
  std::vector<std::string> names;
  for (const Capability& capability : kCapabilities) {
    if (access_allows(context, capability.access)) names.emplace_back(capability.name);
  }
  return names;
}

// Expects the dotted names, as offered_tool_names returns them; "memory_read" would find nothing.
// Unknown names are skipped without an error, so the result can be shorter than the input.
std::vector<Json> tool_definitions(std::span<const std::string> names) {
  std::vector<Json> definitions;
  for (const std::string& name : names) {
    const Capability* capability = find_capability(name);
    if (!capability) continue;
    definitions.push_back({{"type", "function"},
                           {"name", model_tool_name(capability->name)},
                           {"description", capability->description},
                           {"parameters", capability->schema()},
                           {"strict", true}});
  }
  return definitions;
}

// Not filtered by access, and the names keep their dots, unlike those in tool_definitions.
Json capabilities_json() {
  Json list = Json::array();
  for (const Capability& capability : kCapabilities) {
    list.push_back({{"name", capability.name},
                    {"owner", capability.app},
                    {"access", capability.access},
                    {"description", capability.description},
                    {"parameters", capability.schema()}});
  }
  return list;
}

Json agent_tools_entry(const Json& agent, const std::optional<std::string>& main_agent_id) {
  const Json& id_value = json_member(agent, "id");
  const std::string id = id_value.is_string() ? id_value.get<std::string>() : std::string();
  const Json& memory_level = json_member(json_member(json_member(agent, "personality"), "access"), "memory");
  // An agent whose level is not given as text counts as "none" and is offered no tools.
  const std::string level = memory_level.is_string() ? memory_level.get<std::string>() : std::string("none");
  // Without a main agent id there is no curator. The flag is reported even where the level stops
  // its use: a main agent with "read" shows curator true but has no feed tools.
  const bool curator = main_agent_id && *main_agent_id == id;
  Json tools = Json::array();
  // The context is made just to ask which tools apply and is gone after the call; the names are
  // strings of their own and outlive it.
  for (std::string& name : offered_tool_names(agent_tool_context(id, level, curator))) tools.push_back(name);
  return {{"id", id},         {"name", json_member(agent, "name")}, {"main", json_member(agent, "main")},
          {"memory", level},  {"curator", curator},            {"tools", std::move(tools)}};
}

// A status that is missing or not text counts as not archived, so such an agent stays in the
// listing.
bool is_not_archived(const Json& agent) {
  const Json& status = json_member(agent, "status");
  return !(status.is_string() && status.get<std::string>() == "archived");
}

Json tools_listing(const std::vector<Json>& agents, const std::optional<std::string>& main_agent_id) {
  Json entries = Json::array();
  for (const Json& agent : agents) {
    if (is_not_archived(agent)) entries.push_back(agent_tools_entry(agent, main_agent_id));
  }
  return {{"agents", std::move(entries)}, {"tools", capabilities_json()}};
}

// Entries without a text title are left out, so a position in the result need not match the one in
// the path.
std::vector<std::string> path_titles(const Json& path) {
  std::vector<std::string> titles;
  if (!path.is_array()) return titles;
  for (const Json& entry : path) {
    const Json& title = json_member(entry, "title");
    if (title.is_string()) titles.push_back(title.get<std::string>());
  }
  return titles;
}

// Empty text and a value of another type both come back as nothing, so the caller cannot tell them
// apart; optional_text_arg keeps them separate.
std::optional<std::string> text_arg(const Json& arguments, std::string_view key) {
  const Json& value = json_member(arguments, key);
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
  return value.get<std::string>();
}

// Null is a valid absence, another type is a 400 error, and text is returned even when it is
// empty. The caller therefore has to check for the error first and for a value second.
std::expected<std::optional<std::string>, ApiError> optional_text_arg(const Json& arguments, std::string_view key,
                                                                      std::size_t limit_bytes) {
  const Json& value = json_member(arguments, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return std::unexpected(api_error(400, fmt::format("{} is text.", key)));
  const auto& text = value.get_ref<const std::string&>();
  // Measured in bytes, and the limit itself is allowed: with a limit of 4, "cafe" passes while
  // "café", which is 5 bytes in UTF-8, is refused.
  if (text.size() > limit_bytes) return std::unexpected(api_error(400, fmt::format("{} is too long.", key)));
  return text;
}

}  // namespace elvast::capabilities
