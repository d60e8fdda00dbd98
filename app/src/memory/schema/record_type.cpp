/*
 * Classifies record types by their position in kRecordTypes and derives from that which type may
 * be nested in which. Folders and items fill the table up to kFirstBlock and blocks follow, so the
 * order of the table carries meaning. The same division is offered as SQL text for queries.
 */
#include "memory/schema/record_type.h"

#include <algorithm>

#include <fmt/format.h>

namespace elvast::memory {
namespace {

// Has to move with the table: a folder or item type added before the blocks raises it by one.
constexpr std::size_t kFirstBlock = 10;

bool in_range(std::string_view type, std::size_t begin, std::size_t end) {
  return std::find(kRecordTypes.begin() + begin, kRecordTypes.begin() + end, type) != kRecordTypes.begin() + end;
}

}  // namespace

std::expected<std::string, ApiError> parse_record_type(const Json& value) {
  if (value.is_string() && is_record_type(value.get_ref<const std::string&>())) return value.get<std::string>();
  return std::unexpected(api_error(400, fmt::format("Use a record type: {}.", fmt::join(kRecordTypes, ", "))));
}

bool is_record_type(std::string_view type) { return in_range(type, 0, kRecordTypes.size()); }
bool is_block_type(std::string_view type) { return in_range(type, kFirstBlock, kRecordTypes.size()); }
bool is_folder_or_item_type(std::string_view type) { return in_range(type, 0, kFirstBlock); }

bool is_folder_or_item_type_list(const Json& types) {
  return types.is_array() && std::all_of(types.begin(), types.end(), [](const Json& type) {
           return type.is_string() && is_folder_or_item_type(type.get_ref<const std::string&>());
         });
}

// At the top level or in a folder, a folder or item fits but a paragraph does not. Embeds, queries
// and dividers take no children; other parents take anything but a folder. The parent's type is
// not checked against the table.
bool child_type_allowed(std::string_view child, std::optional<std::string_view> parent) {
  if (!is_record_type(child)) return false;
  if (!parent || *parent == "folder") return is_folder_or_item_type(child);
  if (*parent == "embed" || *parent == "query" || *parent == "divider") return false;
  return child != "folder";
}

// Written out by hand, while block_type_sql reads the table, so a change to the block types must
// be made here too.
std::string_view block_types_sql_list() {
  return "'paragraph','heading','bullet','numbered','checklist','quote','code','divider','embed','query'";
}

// A NULL column matches no WHEN and gives 0.
std::string block_type_sql(std::string_view column) {
  std::string sql = fmt::format("(CASE {}", column);
  for (std::size_t i = kFirstBlock; i < kRecordTypes.size(); ++i) {
    sql += fmt::format(" WHEN '{}' THEN 1", kRecordTypes[i]);
  }
  sql += " ELSE 0 END)";
  return sql;
}

}  // namespace elvast::memory
