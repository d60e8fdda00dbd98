#pragma once
// The fixed table of the fourteen tools an agent may call, with the access
// rule that decides which of them a turn may use and the listings built
// from it. Nothing adds, removes or changes a capability at run time.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "memory/store/actor.h"

namespace elvast::capabilities {

struct Capability {
  std::string_view name;         // dotted, e.g. "memory.schema.save"
  std::string_view app;          // "Memory" or "Feed"
  std::string_view access;       // "read", "write" or "curate"
  std::string_view description;  // shown verbatim to models and in the listing
  Json (*schema)();              // a fresh argument schema on every call
};

// The context of one turn's (or curation run's) tool calls.
struct ToolContext {
  std::string access_level;  // only "read" and "write" allow anything
  memory::Actor actor;
  std::optional<std::string> agent_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> message_id;
  std::optional<std::string> turn_id;
  std::uint32_t remaining_changes = 40;  // write calls the turn may still make
  bool may_curate = false;               // the curator alone uses the feed tools
};

inline constexpr std::uint32_t kChangesPerTurn = 40;

// A context for the agent's calls: actor agent:chat acting as the agent,
// 40 changes, no conversation, message or turn yet (callers fill them in).
ToolContext agent_tool_context(std::string_view agent_id, std::string_view access_level, bool curator);

// Every capability in table order.
std::span<const Capability> capability_table();
// The capability whose dotted name equals `name` exactly, or null.
const Capability* find_capability(std::string_view name);
// The name a model calls the capability by: every "." made "_".
std::string model_tool_name(std::string_view name);
// Whether the context may use a capability of that access.
bool access_allows(const ToolContext& context, std::string_view access);
// The dotted names the context may use, in table order.
std::vector<std::string> offered_tool_names(const ToolContext& context);
// {description, name, parameters, strict, type} per known name, in the order given.
std::vector<Json> tool_definitions(std::span<const std::string> names);
// {access, description, name, owner, parameters} per capability.
Json capabilities_json();
// The agent's entry of the tools listing {curator, id, main, memory, name, tools}.
Json agent_tools_entry(const Json& agent, const std::optional<std::string>& main_agent_id);
// Archived agents are left out of the tools listing.
bool is_not_archived(const Json& agent);
// {agents: entries of the agents not archived, tools: capabilities_json()}.
Json tools_listing(const std::vector<Json>& agents, const std::optional<std::string>& main_agent_id);
// The text `title` of each object element, in order.
std::vector<std::string> path_titles(const Json& path);

// A string of at least one byte, else none.
std::optional<std::string> text_arg(const Json& arguments, std::string_view key);
// Absent or null: none; a string of at most `limit_bytes`: itself; a longer
// one 400 "<key> is too long."; another type 400 "<key> is text.".
std::expected<std::optional<std::string>, ApiError> optional_text_arg(const Json& arguments, std::string_view key,
                                                                      std::size_t limit_bytes);

}  // namespace elvast::capabilities
