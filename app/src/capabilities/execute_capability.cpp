/*
 * Checks a write call and hands it to the function that carries it out. The name must be known,
 * the context must have the access, and the turn must have a change left; only then is one change
 * taken and the dotted name matched to its tool.
 */
#include "capabilities/execute_capability.h"

#include "capabilities/feed_tools.h"
#include "capabilities/memory_tools.h"

namespace elvast::capabilities {

std::expected<Json, ApiError> execute_capability(const memory::MemoryStore& store, DbConnection& connection,
                                                 ToolContext& context, std::string_view name, const Json& arguments) {
  const Capability* capability = find_capability(name);
  if (!capability) return std::unexpected(api_error(404, "That tool is not offered."));
  // A call refused here or above costs the turn nothing, because the count has not been touched
  // yet.
  if (!access_allows(context, capability->access)) {
    return std::unexpected(api_error(403, "This agent's Canvas does not allow that."));
  }
  // Must come before the decrement: the count is unsigned, so taking one from 0 would wrap to
  // 4294967295.
  if (context.remaining_changes == 0) {
    return std::unexpected(
        api_error(429, "This turn has made as many changes as it may. Tell the person what remains."));
  }
  // Taken before the tool runs and never given back, so a turn cannot retry
  // failing writes without limit.
  --context.remaining_changes;
  if (name == "memory.create") return memory_create(store, connection, context, arguments);
  if (name == "memory.update") return memory_update(store, connection, context, arguments);
  if (name == "memory.append") return memory_append(store, connection, context, arguments);
  if (name == "memory.link") return memory_link(store, connection, context, arguments);
  if (name == "memory.schema.save") return memory_schema_save(store, connection, context, arguments);
  if (name == "memory.views.save") return memory_views_save(store, connection, arguments);
  if (name == "feed.compose") return feed_compose(store, connection, context, arguments);
  if (name == "feed.dismiss") return feed_dismiss(store, connection, arguments);
  // Reached by a permitted name with no branch above, such as "memory.read". A new write
  // capability needs its own branch here as well as its table row.
  return std::unexpected(api_error(400, "That tool only reads; run it as a read."));
}

}  // namespace elvast::capabilities
