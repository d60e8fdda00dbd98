#pragma once
// The record-type vocabulary: twenty exact, case-sensitive type texts in
// three groups (folder, item types, block types), and where each may stand.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::memory {

// Always in this order: folder, the nine item types, the ten block types.
inline constexpr std::array<std::string_view, 20> kRecordTypes = {
    "folder",   "page",     "note",   "link",     "image",     "video", "file",
    "conversation", "prompt", "instruction", "paragraph", "heading", "bullet", "numbered",
    "checklist", "quote",   "code",   "divider",  "embed",     "query"};

// The type `value` names, or 400 "Use a record type: ..." with all twenty.
std::expected<std::string, ApiError> parse_record_type(const Json& value);

bool is_record_type(std::string_view type);
bool is_block_type(std::string_view type);
// The ten types a person files and lists filter by: folder and the item types.
bool is_folder_or_item_type(std::string_view type);
// A JSON list whose every element is a text naming a folder or item type.
bool is_folder_or_item_type_list(const Json& types);

// Whether a record of `child` may stand directly under a record of `parent`
// (none: the top level of Memory). Never fails.
bool child_type_allowed(std::string_view child, std::optional<std::string_view> parent);

// 'paragraph','heading',... for an SQL IN list.
std::string_view block_types_sql_list();

// An SQL expression that is 1 when `column` holds a block type and 0 when it
// holds anything else or NULL (a row an outer join did not find). Statements
// run per read test a row's type with it rather than with IN and the list
// above: SQLite answers an IN list of constants from a temporary index that
// it builds and fills again on every run of the statement, which in a read
// of a few rows cost as much as the rows themselves. The comparisons cost no
// more per row than a probe of that index.
std::string block_type_sql(std::string_view column);

}  // namespace elvast::memory
