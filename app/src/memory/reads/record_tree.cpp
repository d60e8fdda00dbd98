#include "memory/reads/record_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/try.h"
#include "db/db_query.h"
#include "memory/reads/plain_text.h"
#include "memory/schema/record_type.h"
#include "memory/search/record_query.h"
#include "memory/store/record_snapshot.h"
#include "memory/store/memory_record.h"

namespace elvast::memory {
namespace {

// The rows of a tree, its record's among them.
constexpr std::int64_t kBoundedRows = 257;
constexpr std::int64_t kUnboundedRows = 5001;

// What stands below a record, level by level, starting from its children:
// the record's own row is the caller's, read just before in the same way.
// Built once: the statement cache finds a statement by its text.
const std::string& below_sql() {
  static const std::string kSql = fmt::format(
      "WITH RECURSIVE tree(id,type,d) AS (SELECT id,type,1 FROM memory_records WHERE parent_id=?1 AND (deleted_at IS "
      "NULL OR trashed_with=?1) UNION ALL SELECT r.id,r.type,t.d+1 FROM memory_records r JOIN tree t ON "
      "r.parent_id=t.id WHERE t.d<40 AND {} AND (r.deleted_at IS NULL OR r.trashed_with=?1)) SELECT r.* FROM tree "
      "CROSS JOIN memory_records r ON r.id=tree.id LIMIT ?2",
      block_type_sql("t.type"));
  return kSql;
}

using RowsById = std::unordered_map<std::string_view, std::size_t>;

// The depth of `row` below `root` among the loaded rows, counted as
// record_depth_in_rows counts it, with the rows found by id.
int depth_below(const MemoryRecord& root, const std::vector<MemoryRecord>& rows, const RowsById& by_id,
                const MemoryRecord& row) {
  int count = 0;
  const std::string* current = row.parent_id ? &*row.parent_id : nullptr;
  while (current && *current != root.id && count <= 64) {
    ++count;
    const auto parent = by_id.find(*current);
    if (parent == by_id.end()) break;
    const auto& above = rows[parent->second].parent_id;
    current = above ? &*above : nullptr;
  }
  return count;
}

// The rows are placed by index first; then each row's JSON is made from the
// row (its texts moved, not copied) and moved into its parent once, children
// before their parents: a node moved into a JSON array would be copied with
// everything below it.
std::expected<Json, ApiError> assemble(DbConnection& connection, const MemoryRecord& root,
                                       std::vector<MemoryRecord> rows) {
  // A record met twice (a damaged parent chain) is one node, its first row's.
  RowsById by_id;
  by_id.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) by_id.emplace(rows[i].id, i);
  std::vector<std::size_t> order;
  order.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].id != root.id) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rows[a].position < rows[b].position; });
  std::vector<int> depths(rows.size());
  for (std::size_t i : order) depths[i] = depth_below(root, rows, by_id, rows[i]);
  // Deeper rows first, so every child is attached before its parent moves.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return depths[a] > depths[b]; });
  std::vector<bool> taken(rows.size(), false);
  std::vector<std::vector<std::size_t>> children(rows.size());
  std::vector<std::size_t> placed;
  placed.reserve(order.size() + 1);
  for (std::size_t row : order) {
    const std::size_t node = by_id.at(rows[row].id);
    if (taken[node]) continue;
    taken[node] = true;
    placed.push_back(node);
    if (!rows[node].parent_id) continue;
    const auto parent = by_id.find(*rows[node].parent_id);
    if (parent == by_id.end() || taken[parent->second]) continue;
    // Before the first sibling whose position is greater.
    auto& siblings = children[parent->second];
    const std::string& position = rows[node].position;
    siblings.insert(std::find_if(siblings.begin(), siblings.end(),
                                 [&](std::size_t sibling) { return rows[sibling].position > position; }),
                    node);
  }
  const auto top = by_id.find(root.id);
  if (top == by_id.end()) return Json(nullptr);
  placed.push_back(top->second);
  // The rows' ids are moved out below: nothing is looked up by id from here on.
  by_id.clear();
  std::vector<Json> nodes(rows.size());
  for (std::size_t node : placed) {
    nodes[node] = TRY(record_json(connection, std::move(rows[node])));
    Json::array_t list;
    list.reserve(children[node].size());
    for (std::size_t child : children[node]) list.push_back(std::move(nodes[child]));
    nodes[node].get_ref<Json::object_t&>().emplace("children", std::move(list));
  }
  return std::move(nodes[placed.back()]);
}

std::expected<void, ApiError> resolve_embed(const MemoryStore& store, DbConnection& connection, Json& node) {
  node["embedded"] = Json{{"missing", true}};
  const Json target_id = key_or_null(key_or_null(node, "data"), "target");
  const auto target = TRY(select_record(store, connection, target_id.is_string() ? target_id.get<std::string>() : ""));
  if (!target || !target->is_live()) return {};
  auto opened = open_record(store, connection, *target, false, false);
  if (!opened) {
    if (opened.error().status != 413) return std::unexpected(std::move(opened).error());
    node["embedded"] = Json{{"id", target->id}, {"title", target->title}, {"tooLarge", true}, {"type", target->type}};
    return {};
  }
  node["embedded"] = Json{{"id", (*opened)["id"]}, {"revision", (*opened)["revision"]},
                          {"text", record_plain_text(*opened)}, {"title", (*opened)["title"]},
                          {"type", (*opened)["type"]}};
  return {};
}

std::vector<std::string> text_elements(const Json& list) {
  std::vector<std::string> texts;
  if (!list.is_array()) return texts;
  for (const auto& element : list) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

void resolve_query(const MemoryStore& store, DbConnection& connection, Json& node) {
  const Json saved = key_or_null(key_or_null(node, "data"), "query");
  RecordQuery query;
  const Json parent = key_or_null(saved, "parentId");
  query.scope = parent.is_string() ? parent.get<std::string>() : "all";
  query.types = text_elements(key_or_null(saved, "types"));
  query.tags = text_elements(key_or_null(saved, "tags"));
  const Json q = key_or_null(saved, "q");
  query.q = q.is_string() ? q.get<std::string>() : "";
  const Json sort = key_or_null(saved, "sort");
  query.sort = sort.is_string() ? sort.get<std::string>() : "updated";
  const Json limit = key_or_null(saved, "limit");
  const bool fits = limit.is_number_integer() &&
                    !(limit.is_number_unsigned() && limit.get<std::uint64_t>() > std::uint64_t{INT64_MAX});
  query.limit = fits ? limit.get<std::int64_t>() : 20;
  query.offset = 0;
  auto page = query_records(store, connection, query);
  if (!page) {
    node["results"] = Json::array();
    node["queryError"] = page.error().message;
    return;
  }
  const Json records = key_or_null(*page, "records");
  node["results"] = records.is_array() ? records : Json::array();
}

}  // namespace

std::expected<Json, ApiError> open_record(const MemoryStore& store, DbConnection& connection,
                                          const MemoryRecord& record, bool resolve, bool bounded) {
  const std::int64_t limit = bounded ? kBoundedRows : kUnboundedRows;
  // The record's row comes first, so a damaged chain that leads back to it
  // keeps this row. A record with nothing below it, as most are, is its
  // whole tree: one probe of the parent index spares it the walk, which
  // builds its queue even when it finds nothing.
  std::vector<MemoryRecord> rows = {record};
  if (TRY(has_child_rows(connection, record.id))) {
    TRY(from_database(for_each_row(
        connection, below_sql(),
        [&rows](const DbRow& row) -> DbResult<void> {
          rows.push_back(TRY(read_memory_record_row(row)));
          return {};
        },
        record.id, limit - 1)));
  }
  if (!bounded && static_cast<std::int64_t>(rows.size()) >= kUnboundedRows) {
    return std::unexpected(api_error(413, "This record is too large to open at once."));
  }
  Json tree = TRY(assemble(connection, record, std::move(rows)));
  if (resolve) TRY(resolve_tree_blocks(store, connection, tree));
  return tree;
}

std::vector<std::string> live_block_ids(const Json& tree) {
  const auto text = [](const Json& node, std::string_view key) -> const std::string& {
    static const std::string kNone;
    const Json& value = key_or_null(node, key);
    return value.is_string() ? value.get_ref<const std::string&>() : kNone;
  };
  std::vector<std::string> ids = {text(tree, "id")};
  if (is_block_type(text(tree, "type"))) return ids;
  // Level by level, as the walk in the database lists them.
  std::vector<const Json*> level = {&tree};
  while (!level.empty()) {
    std::vector<const Json*> below;
    for (const Json* node : level) {
      const Json& children = key_or_null(*node, "children");
      if (!children.is_array()) continue;
      for (const Json& child : children) {
        if (!is_block_type(text(child, "type")) || !key_or_null(child, "deletedAt").is_null()) continue;
        ids.push_back(text(child, "id"));
        below.push_back(&child);
      }
    }
    level = std::move(below);
  }
  return ids;
}

std::expected<void, ApiError> resolve_tree_blocks(const MemoryStore& store, DbConnection& connection, Json& tree) {
  // Looked at in place: every node of every tree read passes here.
  const Json& type = key_or_null(tree, "type");
  if (type == "embed") {
    TRY(resolve_embed(store, connection, tree));
  } else if (type == "query") {
    resolve_query(store, connection, tree);
  }
  if (const auto children = tree.find("children"); children != tree.end() && children->is_array()) {
    for (Json& child : *children) TRY(resolve_tree_blocks(store, connection, child));
  }
  return {};
}

}  // namespace elvast::memory
