// The record routes: list, create, read, change, trash, restore, purge,
// move, fork, history, links and file content of one record.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/change_look.h"
#include "core/form_urlencoded.h"
#include "core/http_headers.h"
#include "core/json_file.h"
#include "core/json_reader.h"
#include "core/request_input.h"
#include "core/store_failures.h"
#include "core/try.h"
#include "memory/http/api_route.h"
#include "memory/http/blob_content.h"
#include "memory/links/linked_records.h"
#include "memory/reads/record_read.h"
#include "memory/records/record_create.h"
#include "memory/records/record_fork.h"
#include "memory/records/record_move.h"
#include "memory/records/record_trash.h"
#include "memory/records/record_update.h"
#include "memory/search/record_query.h"
#include "memory/store/change_tag.h"
#include "memory/store/memory_blob.h"
#include "memory/store/record_history.h"

namespace elvast::memory {
namespace {

constexpr std::string_view kPageSize = "Use a page size from 1 to 200.";

// Absent text and `[]` both give an empty list. Otherwise the text must be a JSON array of
// strings, and one wrong element refuses the whole list: `["a","b"]` gives two tags, `["a",1]`
// gives none. Order and duplicates are kept as sent.
std::expected<std::vector<std::string>, ApiError> tag_list(const std::optional<std::string>& text) {
  if (!text) return std::vector<std::string>{};
  auto refused = std::unexpected(api_error(400, "Send tags as a JSON list of tag names."));
  auto value = read_json(*text);
  if (!value || !value->is_array()) return refused;
  std::vector<std::string> tags;
  for (const auto& tag : *value) {
    if (!tag.is_string()) return refused;
    tags.push_back(tag.get<std::string>());
  }
  return tags;
}

// The first parameter that can't be read ends the reading, and its error is returned in place of a
// half-filled query. `type` is a comma-separated list while `tags` is JSON, and `tag` is a field
// of its own, separate from `tags`.
std::expected<RecordQuery, ApiError> read_list_query(const Url& url) {
  RecordQuery query;
  query.types = comma_separated(TRY(single_query_param(url, "type")).value_or(""));
  query.tags = TRY(tag_list(TRY(single_query_param(url, "tags"))));
  query.scope = TRY(single_query_param(url, "scope")).value_or("home");
  query.tag = TRY(single_query_param(url, "tag")).value_or("");
  query.q = TRY(single_query_param(url, "q")).value_or("");
  query.sort = TRY(single_query_param(url, "sort")).value_or("updated");
  // Unlike `sort`, this gets no default here and stays optional, so a missing direction can still
  // be told from a sent one.
  query.dir = TRY(single_query_param(url, "dir"));
  query.limit = TRY(optional_query_integer(TRY(single_query_param(url, "limit")), 100, kPageSize));
  // `after` fills the offset, so it is a number and not the id of the last record seen.
  query.offset = TRY(optional_query_integer(TRY(single_query_param(url, "after")), 0, kPageSize));
  return query;
}

// A point in the history: a signed 64-bit decimal exactly as it stands.
std::optional<std::int64_t> history_point(std::string_view segment) {
  // The message is empty because it is never shown: a refusal becomes nullopt, and the route
  // answers with its own 404.
  auto value = optional_query_integer(std::string(segment), 0, "");
  // The reader trims white space; a segment never carries any that counts.
  if (!value || segment.empty() || segment.front() <= ' ' || segment.back() <= ' ') return std::nullopt;
  return *value;
}

// A fork's point in the history: absent or null for the current version,
// else a whole number within 64 bits, however it is written (3 or 3.0);
// anything else is refused rather than taken for the current version.
std::expected<std::optional<std::int64_t>, ApiError> fork_point(const Json& body, const ApiError& refusal) {
  // The caller has already made sure that the body is an object.
  auto point = body.find("seq");
  if (point == body.end() || point->is_null()) return std::nullopt;
  // Unsigned numbers are tested first because the integer test below accepts them too, and a value
  // above the signed range would turn negative there. 9223372036854775807 is returned,
  // 9223372036854775808 is refused.
  if (point->is_number_unsigned()) {
    if (point->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(refusal);
    }
    return static_cast<std::int64_t>(point->get<std::uint64_t>());
  }
  if (point->is_number_integer()) return point->get<std::int64_t>();
  if (point->is_number_float()) {
    // Both bounds are exact doubles: -2^63 is the least int64, 2^63 one past the greatest.
    constexpr double kLeast = -9223372036854775808.0;
    constexpr double kPastGreatest = 9223372036854775808.0;
    const double value = point->get<double>();
    // The bounds must hold before the cast, which is undefined for a value outside the range. 3.0
    // gives 3 and 3.5 fails the first test, as does NaN, which equals nothing; infinity passes
    // that test but fails a bound.
    if (std::trunc(value) == value && value >= kLeast && value < kPastGreatest) return static_cast<std::int64_t>(value);
  }
  return std::unexpected(refusal);
}

// The whole body is checked before the store is touched, and every fault in its shape gets the
// same refusal. An empty object is valid: it forks the current version with no new title.
RouteAnswer fork(const ApiRoute& route) {
  const ApiError refusal = api_error(400, "Fork from a point in the history, optionally with a new title.");
  Json body = TRY(request_json_body(route.request.body));
  if (!body.is_object()) return std::unexpected(refusal);
  // Unknown keys are refused, since a misspelled `seq` would otherwise be ignored and the current
  // version forked without a word.
  for (const auto& [key, value] : body.items()) {
    if (key != "title" && key != "seq") return std::unexpected(refusal);
  }
  const std::optional<std::int64_t> seq = TRY(fork_point(body, refusal));
  std::optional<std::string> title;
  // A null title counts as absent; an empty string is passed on as sent.
  if (auto name = body.find("title"); name != body.end() && !name->is_null()) {
    if (!name->is_string()) return std::unexpected(refusal);
    title = name->get<std::string>();
  }
  std::string id = percent_decode_text(route.segments[1]);
  return created_json(fork_record(route.store(), id, seq, title, route.actor));
}

// Checks the query, finds the record's file through the store, then reads that file from disk.
// Each step returns its own error, so an unknown parameter is refused before any lookup.
RouteAnswer content(const ApiRoute& route) {
  for (const auto& [name, value] : parse_form_urlencoded(route.url.query.value_or(""))) {
    if (name != "download") return std::unexpected(api_error(400, "File reads accept only a download choice."));
  }
  std::string id = percent_decode_text(route.segments[1]);
  RecordBlob file = TRY(get_record_blob(route.store(), id));
  // The file is read whole even when a Range is sent; the range is handed on together with all the
  // bytes.
  auto bytes = read_file_bytes(file.path);
  if (!bytes) return std::unexpected(file_failure(bytes.error().message));
  // Only the presence of the name counts, so `download=0` asks for a download as well.
  bool download = first_query_value(route.url, "download").has_value();
  return serve_blob_content(route.request.header("Range"), file.blob, file.revision, *bytes, download);
}

// A listing tagged with the state of the whole store: a page looking for
// changes sends the tag of the listing it shows and, when nothing in the
// store changed since, gets 304 with no body, read from no table.
RouteAnswer listing(const ApiRoute& route, const RecordQuery& query) {
  // Taken before the records are read. If a write lands in between, the listing is newer than its
  // tag, and the next look merely reads again. In the other order an old listing could carry the
  // new tag, and the page would miss that change.
  auto tag = store_change_tag(route.store());
  if (!tag) return std::unexpected(tag.error());
  // Both lambdas capture by reference, so they may be used only while this call runs. The token
  // from `services.ending` goes along so that a wait can be told to stop before its longest time
  // is over.
  const auto wait = [&](std::string_view seen, std::chrono::seconds longest) {
    return wait_for_store_change(route.store(), seen, longest, route.services.ending.get_token(), *route.services.clock);
  };
  return answer_change_look(route.request.headers, std::move(*tag), wait, [&]() -> std::expected<HttpResponse, ApiError> {
    auto listed = list_records(route.store(), query);
    if (!listed) return std::unexpected(listed.error());
    return json_response(200, *listed);
  });
}

}  // namespace

// An empty optional means that no route here matched, which differs from an error: that is a
// matched route refusing or failing. Bodies are parsed before the store is called, so a malformed
// one changes nothing.
std::optional<RouteAnswer> route_records(const ApiRoute& route) {
  if (route.segments.empty() || route.segments[0] != "records") return std::nullopt;
  // Call this only after a pattern with an id has matched: for plain `records` there is no second
  // segment to read. Decoding happens here, after the split, so an escaped slash stays part of the
  // id.
  const auto id = [&] { return percent_decode_text(route.segments[1]); };
  if (route.is("GET", {"records"})) {
    auto query = read_list_query(route.url);
    if (!query) return std::unexpected(query.error());
    return listing(route, *query);
  }
  if (route.is("POST", {"records"})) {
    auto body = request_json_body(route.request.body);
    if (!body) return std::unexpected(body.error());
    auto created = create_record(route.store(), *body, route.actor);
    if (!created) return std::unexpected(created.error());
    return record_response(201, *created);
  }
  if (route.is("GET", {"records", "*"})) {
    auto record = get_record(route.store(), id());
    if (!record) return std::unexpected(record.error());
    return record_response(200, *record);
  }
  // Both methods run the same update. The sent revision goes along here and with delete and move,
  // while restore, purge and fork are called without one.
  if (route.is("PUT", {"records", "*"}) || route.is("PATCH", {"records", "*"})) {
    auto body = request_json_body(route.request.body);
    if (!body) return std::unexpected(body.error());
    return ok_json(update_record(route.store(), id(), *body, route.sent_revision, route.actor));
  }
  if (route.is("DELETE", {"records", "*"})) {
    return ok_json(delete_record(route.store(), id(), route.sent_revision, route.actor));
  }
  if (route.is("POST", {"records", "*", "restore"}) || route.is("POST", {"records", "*", "purge"})) {
    if (auto empty = expect_empty_body(route.request.body); !empty) return std::unexpected(empty.error());
    // The patterns above let only two words through, so what isn't `restore` must be `purge`.
    if (route.segments[2] == "restore") return ok_json(restore_record(route.store(), id(), route.actor));
    return ok_json(purge_record(route.store(), id(), route.actor));
  }
  if (route.is("POST", {"records", "*", "move"})) {
    auto body = request_json_body(route.request.body);
    if (!body) return std::unexpected(body.error());
    return ok_json(move_record(route.store(), id(), *body, route.sent_revision, route.actor));
  }
  if (route.is("POST", {"records", "*", "fork"})) return fork(route);
  if (route.is("GET", {"records", "*", "history"})) return ok_json(record_history(route.store(), id()));
  if (route.is("GET", {"records", "*", "history", "*"})) {
    // The segment is read undecoded, unlike the id. One that isn't a number, such as `abc`, is
    // answered as a point that never existed: 404, not 400.
    auto seq = history_point(route.segments[3]);
    if (!seq) return std::unexpected(api_error(404, "This record did not exist at that point."));
    return ok_json(get_record_version(route.store(), id(), *seq));
  }
  if (route.is("GET", {"records", "*", "links"})) return ok_json(list_record_links(route.store(), id()));
  if (route.is("GET", {"records", "*", "content"})) return content(route);
  // A `records` path with an unlisted method or shape ends here too, and is reported as unmatched,
  // not refused.
  return std::nullopt;
}

}  // namespace elvast::memory
