#include "memory/reads/record_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/try.h"
#include "memory/reads/plain_text.h"
#include "memory/schema/record_type.h"
#include "memory/search/record_query.h"
#include "memory/store/record_snapshot.h"
#include "memory/store/store_queries.h"

namespace elvast::memory {
namespace {

constexpr std::int64_t kBoundedRows = 257;
constexpr std::int64_t kUnboundedRows = 5001;

// Built once: the statement cache finds a statement by its text.
const std::string& tree_sql() {
  static const std::string kSql = fmt::format(
      "WITH RECURSIVE tree(id,type,d) AS (SELECT id,type,0 FROM memory_records WHERE id=?1 UNION ALL SELECT "
      "r.id,r.type,t.d+1 FROM memory_records r JOIN tree t ON r.parent_id=t.id WHERE t.d<40 AND (t.d=0 OR t.type IN "
      "({})) AND (r.deleted_at IS NULL OR r.trashed_with=?1)) SELECT r.* FROM tree CROSS JOIN memory_records r ON "
      "r.id=tree.id LIMIT ?2",
      block_types_sql_list());
  return kSql;
}

// The position text of a node; a node without one sorts as the empty text.
const std::string& position_of(const Json& node) {
  static const std::string kNone;
  const auto found = node.find("position");
  return found != node.end() && found->is_string() ? found->get_ref<const std::string&>() : kNone;
}

// Inserts `child` before the first sibling whose position is greater.
void attach(Json& parent, Json child) {
  Json& children = parent["children"];
  const std::string& position = position_of(child);
  auto at = std::find_if(children.begin(), children.end(),
                         [&](const Json& sibling) { return position_of(sibling) > position; });
  children.insert(at, std::move(child));
}

// The depth of `row` below `root` among the loaded rows, counted as
// record_depth_in_rows counts it, with the rows found by id.
int depth_below(const MemoryRecord& root, const std::unordered_map<std::string_view, const MemoryRecord*>& rows,
                const MemoryRecord& row) {
  int count = 0;
  std::optional<std::string> current = row.parent_id;
  while (current && *current != root.id && count <= 64) {
    ++count;
    const auto parent = rows.find(*current);
    if (parent == rows.end()) break;
    current = parent->second->parent_id;
  }
  return count;
}

std::expected<Json, ApiError> assemble(DbConnection& connection, const MemoryRecord& root,
                                       const std::vector<MemoryRecord>& rows) {
  std::unordered_map<std::string, Json> nodes;
  for (const auto& row : rows) {
    Json node = TRY(record_json(connection, row));
    node["children"] = Json::array();
    nodes.emplace(row.id, std::move(node));
  }
  std::vector<const MemoryRecord*> order;
  for (const auto& row : rows) order.push_back(&row);
  std::stable_sort(order.begin(), order.end(),
                   [](const MemoryRecord* a, const MemoryRecord* b) { return a->position < b->position; });
  std::erase_if(order, [&](const MemoryRecord* row) { return row->id == root.id; });
  // Deeper rows first, so every child is attached before its parent moves.
  std::unordered_map<std::string_view, const MemoryRecord*> by_id;
  for (const auto& row : rows) by_id.emplace(row.id, &row);
  std::unordered_map<const MemoryRecord*, int> depths;
  for (const MemoryRecord* row : order) depths[row] = depth_below(root, by_id, *row);
  std::stable_sort(order.begin(), order.end(),
                   [&](const MemoryRecord* a, const MemoryRecord* b) { return depths[a] > depths[b]; });
  for (const MemoryRecord* row : order) {
    auto node = nodes.find(row->id);
    if (node == nodes.end()) continue;
    Json json = std::move(node->second);
    nodes.erase(node);
    if (!row->parent_id) continue;
    if (auto parent = nodes.find(*row->parent_id); parent != nodes.end()) attach(parent->second, std::move(json));
  }
  auto top = nodes.find(root.id);
  return top == nodes.end() ? Json(nullptr) : std::move(top->second);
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
  const auto rows = TRY(query_record_rows(connection, tree_sql(), record.id, limit));
  if (!bounded && static_cast<std::int64_t>(rows.size()) >= kUnboundedRows) {
    return std::unexpected(api_error(413, "This record is too large to open at once."));
  }
  Json tree = TRY(assemble(connection, record, rows));
  if (resolve) TRY(resolve_tree_blocks(store, connection, tree));
  return tree;
}

std::expected<void, ApiError> resolve_tree_blocks(const MemoryStore& store, DbConnection& connection, Json& tree) {
  const Json type = key_or_null(tree, "type");
  if (type == "embed") {
    TRY(resolve_embed(store, connection, tree));
  } else if (type == "query") {
    resolve_query(store, connection, tree);
  }
  if (tree.is_object() && tree.contains("children") && tree["children"].is_array()) {
    for (Json& child : tree["children"]) TRY(resolve_tree_blocks(store, connection, child));
  }
  return {};
}

}  // namespace elvast::memory
