/*
 * Collects the tagged run notes under one page through an injected lister, orders them and picks
 * out those of one job. The paging loop works against any RecordLister, and the MemoryStore
 * overload only wraps list_records in one, so both share the same stop rules and order.
 * project_notes_refs reads the page state first, lists only for a live page, then filters the
 * sorted list, which is why the first matching id is the newest.
 */
#include "memory/project_notes/note_runs.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <tuple>
#include <unordered_set>

#include "core/json_member.h"
#include "core/try.h"
#include "memory/project_notes/notes_model.h"

namespace elvast::memory {
namespace {

// A text of an optional sign and one or more digits only, within 64 bits.
std::optional<std::int64_t> cursor_offset(const Json& cursor) {
  if (!cursor.is_string()) return std::nullopt;
  std::string_view text = cursor.get_ref<const std::string&>();
  std::string_view digits = text;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // from_chars takes a leading minus but no plus, so the plus is dropped first: "+1" parses as 1,
  // while "-5" keeps its sign and gives -5.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A text of digits alone can still be too large for 64 bits; from_chars reports that as an
  // error, and it counts as no cursor.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void sort_newest_first(std::vector<Json>& runs) {
  using Key = std::tuple<bool, std::string, std::string, std::size_t>;
  std::vector<std::pair<Key, std::size_t>> keys;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Json& ended = json_member(json_member(runs[i], "props"), "endedAt");
    // Times are compared as text, so newest first holds for timestamps written in one layout. The
    // index is the last part of the key because std::sort is not stable: it settles full ties by
    // collection order.
    keys.push_back({Key{ended.is_string(), text_or_empty(ended), text_or_empty(json_member(runs[i], "createdAt")), i}, i});
  }
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    const auto& [a_has, a_ended, a_created, a_at] = a.first;
    const auto& [b_has, b_ended, b_created, b_at] = b.first;
    if (a_has != b_has) return a_has;
    if (a_ended != b_ended) return a_ended > b_ended;
    if (a_created != b_created) return a_created > b_created;
    return a_at < b_at;
  });
  std::vector<Json> sorted;
  sorted.reserve(runs.size());
  // The keys hold copies of the texts and each index occurs once, so moving the records out here
  // disturbs neither the order nor another entry.
  for (const auto& [key, index] : keys) sorted.push_back(std::move(runs[index]));
  runs = std::move(sorted);
}

Json no_refs() { return Json{{"note", nullptr}, {"noteIds", Json::array()}, {"page", nullptr}}; }

}  // namespace

std::expected<std::vector<Json>, ApiError> list_project_note_runs(const RecordLister& list, std::string_view page_id) {
  std::vector<Json> collected;
  std::unordered_set<std::string> seen;
  RecordQuery query;
  query.scope = std::string(page_id);
  query.types = {"note"};
  query.tags = {std::string(kRunTag)};
  query.sort = "created";
  query.dir = "asc";
  query.limit = kMaxListPage;
  while (true) {
    const Json page = TRY(list(query));
    const Json& records = json_member(page, "records");
    const bool empty = !records.is_array() || records.empty();
    if (records.is_array()) {
      for (const Json& record : records) {
        // Pages can overlap when records shift between reads, so an id already seen is skipped.
        // Records without a text id share the empty id, and only the first of them is kept.
        if (seen.insert(text_or_empty(json_member(record, "id"))).second) collected.push_back(record);
      }
    }
    const auto next = cursor_offset(json_member(page, "nextCursor"));
    // The offset must grow strictly, or the loop could ask for the same page forever: at offset
    // 200 a cursor "200" stops and "400" goes on. The current page is already collected by now, so
    // a bad cursor costs only the pages after it.
    if (!next || empty || *next <= query.offset) break;
    query.offset = *next;
  }
  if (collected.size() > 1) sort_newest_first(collected);
  return collected;
}

std::expected<std::vector<Json>, ApiError> list_project_note_runs(MemoryStore& store, std::string_view page_id) {
  return list_project_note_runs([&store](const RecordQuery& query) { return list_records(store, query); }, page_id);
}

std::vector<std::string> run_ids_for_job(const std::vector<Json>& runs, std::string_view job_id) {
  std::vector<std::string> ids;
  for (const Json& run : runs) {
    const std::string* job = json_text_member(json_member(run, "props"), "jobId");
    if (job && *job == job_id) ids.push_back(text_or_empty(json_member(run, "id")));
  }
  return ids;
}

std::expected<Json, ApiError> project_notes_refs(MemoryStore& store, std::string_view project_id,
                                                 std::string_view job_id) {
  const std::string page_id = notes_page_id(project_id);
  if (TRY(project_notes_page_state(store, page_id)) != NotesPageState::live) return no_refs();
  auto runs = list_project_note_runs(store, page_id);
  if (!runs) {
    // The page went to the trash since its state was read.
    if (runs.error().status == 409) return no_refs();
    return std::unexpected(std::move(runs).error());
  }
  const std::vector<std::string> ids = run_ids_for_job(*runs, job_id);
  return Json{{"note", ids.empty() ? Json(nullptr) : Json(ids.front())}, {"noteIds", ids}, {"page", page_id}};
}

}  // namespace elvast::memory
