#pragma once
// One row of memory_edges, a typed directed link between two records:
// manual (someone chose it) or derived (Memory keeps it from the source's
// text and embeds). At most one link per source, target and type.
#include <string_view>

#include "core/json.h"
#include "db/db_row.h"

namespace elvast::memory {

// The types of derived links, and the containment the graph draws; none of
// them can be chosen for a manual link.
inline constexpr std::string_view kMentionsLink = "mentions";
inline constexpr std::string_view kReferencesLink = "references";
inline constexpr std::string_view kEmbedsLink = "embeds";
inline constexpr std::string_view kContainsLink = "contains";

// {createdAt, createdBy, id, note (or null), origin, sourceId, targetId,
// type} of a row selected with every column.
DbResult<Json> read_memory_edge_row(const DbRow& row);

}  // namespace elvast::memory
