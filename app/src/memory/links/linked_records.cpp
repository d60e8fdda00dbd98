#include "memory/links/linked_records.h"

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/text.h"
#include "core/try.h"
#include "db/db_query.h"
#include "memory/links/memory_edge.h"
#include "memory/schema/record_type.h"
#include "memory/store/read_snapshot.h"
#include "memory/store/record_walks.h"
#include "memory/text/json_value.h"
#include "memory/text/unicode_text.h"

namespace elvast::memory {
namespace {

constexpr std::size_t kLinkedBodyChars = 160;

constexpr std::size_t kMaxListedLinks = 500;

// The links at one end of the records of a JSON list, in the order they were
// made. The list is joined rather than tested with IN, so no temporary table
// is built for each read.
constexpr std::string_view kOutgoingSql =
    "SELECT e.* FROM json_each(?) j CROSS JOIN memory_edges e ON e.source_id=j.value ORDER BY e.created_at";
constexpr std::string_view kIncomingSql =
    "SELECT e.* FROM json_each(?) j CROSS JOIN memory_edges e ON e.target_id=j.value ORDER BY e.created_at";

// The first 500 links of the statement whose far end lies outside `inside`.
std::expected<std::vector<Json>, ApiError> links_leaving(DbConnection& connection, std::string_view sql,
                                                         std::string_view ids_json,
                                                         const std::unordered_set<std::string>& inside,
                                                         bool outgoing) {
  auto statement = TRY(from_database(connection.prepare_cached(sql)));
  TRY(from_database(statement.bind_all(ids_json)));
  std::vector<Json> links;
  while (links.size() < kMaxListedLinks && TRY(from_database(statement.step()))) {
    Json link = TRY(from_database(read_memory_edge_row(statement.row())));
    if (inside.contains(link[outgoing ? "targetId" : "sourceId"].get_ref<const std::string&>())) continue;
    links.push_back(std::move(link));
  }
  return links;
}

// What a link shows of the record at its far end, read in one statement for
// all of them: its name and place, whether it is live, and the text of a
// block. The rest of the row is left unread.
std::expected<std::unordered_map<std::string, MemoryRecord>, ApiError> far_end_records(
    const MemoryStore& store, DbConnection& connection, const std::vector<std::string>& ids) {
  std::unordered_map<std::string, MemoryRecord> found;
  if (ids.empty()) return found;
  static const std::string kSql = fmt::format(
      "SELECT r.id,r.title,r.type,r.parent_id,r.deleted_at,CASE WHEN r.type IN ({}) THEN r.body ELSE '' END FROM "
      "json_each(?) j CROSS JOIN memory_records r ON r.id=j.value WHERE r.account_id=?",
      block_types_sql_list());
  const auto rows = TRY(from_database(query_rows(
      connection, kSql,
      [](const DbRow& row) {
        return read_columns<std::string, std::string, std::string, std::optional<std::string>,
                            std::optional<std::string>, std::string>(row);
      },
      json_text_list(ids), store.account_id())));
  for (const auto& [id, title, type, parent_id, deleted_at, body] : rows) {
    MemoryRecord record;
    record.id = id;
    record.title = title;
    record.type = type;
    record.parent_id = parent_id;
    record.deleted_at = deleted_at;
    record.body = body;
    found.emplace(id, std::move(record));
  }
  return found;
}

// The ids of one record's links, as a set and as the JSON list the
// statements join: made once for both directions.
struct LinkEnds {
  explicit LinkEnds(const std::vector<std::string>& ids) : inside(ids.begin(), ids.end()), list(json_text_list(ids)) {}
  std::unordered_set<std::string> inside;
  std::string list;
};

std::expected<Json, ApiError> edges_leaving_json(const MemoryStore& store, DbConnection& connection,
                                                 const LinkEnds& ends, bool outgoing) {
  auto links = TRY(links_leaving(connection, outgoing ? kOutgoingSql : kIncomingSql, ends.list, ends.inside, outgoing));
  // The records at the far ends, read together rather than one query each.
  std::vector<std::string> other_ids;
  other_ids.reserve(links.size());
  for (const auto& link : links) other_ids.push_back(link[outgoing ? "targetId" : "sourceId"]);
  const auto others = TRY(far_end_records(store, connection, other_ids));
  Json list = Json::array();
  for (std::size_t i = 0; i < links.size(); ++i) {
    const auto found = others.find(other_ids[i]);
    if (found == others.end() || !found->second.is_live()) continue;
    const MemoryRecord& other = found->second;
    Json record = {{"id", other.id}, {"title", other.title}, {"type", other.type}};
    record["root"] = nullptr;
    if (is_block_type(other.type)) {
      record["body"] = first_chars(other.body, kLinkedBodyChars);
      const auto holder = TRY(find_block_owner(store, connection, other));
      if (holder && holder->id != other.id) {
        record["root"] = Json{{"id", holder->id}, {"title", holder->title}, {"type", holder->type}};
      }
    }
    Json& link = links[i];
    link["record"] = std::move(record);
    list.push_back(std::move(link));
  }
  return list;
}

}  // namespace

std::expected<Json, ApiError> edges_with_records_json(const MemoryStore& store, DbConnection& connection,
                                                      const std::vector<std::string>& ids, bool outgoing) {
  return edges_leaving_json(store, connection, LinkEnds(ids), outgoing);
}

std::expected<Json, ApiError> record_links_json(const MemoryStore& store, DbConnection& connection,
                                                const MemoryRecord& record) {
  const std::vector<std::string> ids = is_block_type(record.type)
                                           ? std::vector<std::string>{record.id}
                                           : TRY(subtree_ids(connection, record.id, true, false));
  return links_of_ids_json(store, connection, ids);
}

std::expected<Json, ApiError> links_of_ids_json(const MemoryStore& store, DbConnection& connection,
                                                const std::vector<std::string>& ids) {
  const LinkEnds ends(ids);
  auto outgoing = TRY(edges_leaving_json(store, connection, ends, true));
  auto incoming = TRY(edges_leaving_json(store, connection, ends, false));
  return Json{{"incoming", std::move(incoming)}, {"outgoing", std::move(outgoing)}};
}

std::expected<Json, ApiError> list_record_links(MemoryStore& store, std::string_view record_id) {
  return read_snapshot(store, [&](DbConnection& connection) -> std::expected<Json, ApiError> {
    const auto record = TRY(require_record(store, connection, record_id));
    return record_links_json(store, connection, record);
  });
}

}  // namespace elvast::memory
