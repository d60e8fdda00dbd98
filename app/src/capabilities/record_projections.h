#pragma once
// The smaller, steadier forms of Memory records that the tools hand a
// model, cut from the store's record JSON. They read JSON values only.
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace elvast::capabilities {

inline constexpr std::size_t kReadTextBytes = 12288;
inline constexpr std::size_t kOutlineEntries = 300;
inline constexpr std::size_t kOutlineTextChars = 200;

// `scope` when a non-empty text, else `parentId` when one, else "home".
std::string scope_arg(const Json& arguments);
// {excerpt, id, parentId, props, revision, tags, title, type, updatedAt} of a record summary.
Json record_list_item(const Json& summary);
// The read form of a record as get_record gives it: its block outline,
// links, ancestors' titles and clipped plain text.
Json record_read_view(const Json& record);
// Appends {depth, id, revision, text, type} for the blocks under `children`
// in pre-order, stopping the whole walk at 300 entries.
void block_outline(const Json& children, std::int64_t depth, Json& list);
// {edgeId, origin, record {id, title, type}, type} of one edge.
Json link_view(const Json& edge);
// (id, revision) of the result itself, then of each of its `blocks`.
std::vector<std::pair<std::string, std::string>> touched_records(const Json& result);
// The touched pairs as [{id, revision}, ...].
Json touched_json(const std::vector<std::pair<std::string, std::string>>& touched);
// The text cut at the largest character boundary at or below `max_bytes`,
// with "…" appended when anything was cut.
std::string clip_text(std::string_view text, std::size_t max_bytes);

}  // namespace elvast::capabilities
