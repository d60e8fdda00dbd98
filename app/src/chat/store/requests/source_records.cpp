/*
 * Serves one page of Memory records to attach: the cursor text becomes a row offset, one query
 * runs over all scopes, and each summary found is cut down to the four fields of
 * source_record_json. The query's own nextCursor is passed on unchanged.
 */
#include "chat/store/requests/source_records.h"

#include <charconv>

#include "core/json_member.h"
#include "core/text.h"
#include "core/try.h"
#include "memory/search/record_query.h"

namespace elvast::chat {
namespace {

std::int64_t page_offset(std::string_view after) {
  const std::string trimmed = trim_unicode(after);
  std::string_view digits = trimmed;
  // from_chars does not accept a plus sign, so "+50" is read as "50".
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t offset = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
  // from_chars stops at the first character it cannot use, so the end is compared too: "50x" gives
  // 0, not 50. Empty and overflowing text also give 0, the first page.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
  return offset;
}

}  // namespace

Json source_record_json(const Json& summary) {
  const Json& title = json_member(summary, "title");
  return {{"id", json_member(summary, "id")},
          {"type", json_member(summary, "type")},
          {"title", title.is_string() && !title.get_ref<const std::string&>().empty() ? title : Json("Memory record")},
          {"revision", json_member(summary, "revision")}};
}

std::expected<Json, ApiError> list_source_records(ChatService& service, std::string_view after) {
  memory::RecordQuery query;
  query.scope = "all";
  query.sort = "updated";
  query.limit = 50;
  query.offset = page_offset(after);
  Json listed = TRY(service.memory().read(
      [&](DbConnection& c) { return memory::query_records(service.memory(), c, query); }));
  Json records = Json::array();
  const Json& found = json_member(listed, "records");
  // An answer without a record array becomes an empty list, not an error.
  if (found.is_array()) {
    for (const auto& summary : found) records.push_back(source_record_json(summary));
  }
  return Json{{"records", std::move(records)}, {"nextCursor", json_member(listed, "nextCursor")}};
}

}  // namespace elvast::chat
