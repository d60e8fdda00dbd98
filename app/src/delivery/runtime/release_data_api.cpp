/*
 * Answers a running release's data requests by reading and changing records in its application
 * data branch. The router splits the path into a collection and an optional ID, then picks a
 * handler by method and by whether an ID is present. Handlers that change data load the branch,
 * edit their local copy and write it back as the last step that can fail, so an earlier error
 * leaves the stored data as it was. Replacing and deleting also check the revision the caller
 * sent, which may come in the query or in the JSON body.
 */
#include "delivery/runtime/release_data_api.h"

#include <charconv>

#include "core/json_reader.h"
#include "core/percent_encoding.h"
#include "core/text.h"
#include "core/try.h"
#include "core/uuid.h"
#include "delivery/runtime/app_data_records.h"

namespace elvast::delivery {
namespace {

// The collection is empty for the root path, and `id` is unset when the path names only a
// collection.
struct DataAddress {
  std::string collection;
  std::optional<std::string> id;
};

ApiError wrong_method() { return api_error(405, "The data API takes GET, POST, PUT and DELETE."); }

// Splits at the first slash only: "notes/a/b/" gives collection "notes" and ID "a/b", while
// "notes/" gives just the collection. Since trailing slashes go first, an ID that is present is
// never empty.
DataAddress split_address(std::string_view rest) {
  while (rest.ends_with('/')) rest.remove_suffix(1);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return {std::string(rest), std::nullopt};
  return {std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

// An empty body counts as an empty object, so a POST without a body is not refused here as bad
// JSON.
std::expected<Json, ApiError> body_json(std::string_view body) {
  if (body.empty()) return Json::object();
  auto value = read_json(body);
  if (!value) return std::unexpected(api_error(400, "The request body is not JSON."));
  return std::move(*value);
}

std::optional<std::int64_t> signed_decimal(std::string_view text) {
  // from_chars does not accept a leading plus, so one is removed here.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number that fits: "+7" gives 7, while "7x", an empty text and a value
  // beyond 64 signed bits give nothing.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> body_revision(const Json& body) {
  if (!body.is_object() || !body.contains("revision")) return std::nullopt;
  const Json& value = body["revision"];
  // An unsigned value above INT64_MAX, such as 9223372036854775808, would turn negative in the
  // conversion, so it counts as no revision. Strings and fractions do too.
  if (value.is_number_integer() && !(value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX)) {
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

// A missing revision and an unreadable one look the same to the caller.
std::optional<std::int64_t> query_revision(std::string_view query) {
  auto text = revision_query(query);
  return text ? signed_decimal(*text) : std::nullopt;
}

// The revision is added to the answer only; the branch keeps the record as it was built.
ReleaseResponse record_answer(std::uint16_t status, const Json& record) {
  return release_json_response(status, with_content_revision(record));
}

std::expected<ReleaseResponse, ApiError> get_data(AppDataBranches& data, const std::string& branch_id,
                                                  const DataAddress& address) {
  if (!address.id) {
    Branch branch = TRY(data.find_app_branch(branch_id));
    // The root path lists the collections with their counts instead of records.
    if (address.collection.empty()) return release_json_response(200, count_data_collections(branch));
    return release_json_response(200, TRY(list_collection_records(branch, address.collection)));
  }
  Branch branch = TRY(data.find_app_branch(branch_id));
  const std::string key = TRY(data_record_key(address.collection, *address.id));
  auto record = branch.records.find(key);
  if (record == branch.records.end()) return std::unexpected(api_error(404, "That record is not in this collection."));
  return record_answer(200, record->second);
}

std::expected<ReleaseResponse, ApiError> create_data(AppDataBranches& data, const std::string& branch_id,
                                                     const DataAddress& address, std::string_view body) {
  const Json value = TRY(body_json(body));
  const Json* sent_id = value.is_object() && value.contains("id") ? &value["id"] : nullptr;
  // Only a string is taken as the caller's ID. With {"id": 5} or no ID at all the record gets a
  // fresh UUID.
  const std::string id = sent_id && sent_id->is_string() ? sent_id->get<std::string>() : new_uuid_simple();
  const std::string key = TRY(data_record_key(address.collection, id));
  Branch branch = TRY(data.find_app_branch(branch_id));
  // POST never overwrites; changing an existing record goes through replace_data and its revision
  // check.
  if (branch.records.contains(key)) return std::unexpected(api_error(409, "A record with this ID exists already."));
  // No earlier creation time is passed, as the record is new.
  Json record = TRY(new_data_record(value, id, std::nullopt));
  branch.records[key] = record;
  TRY(data.write_runtime_branch(branch));
  return record_answer(201, record);
}

std::expected<ReleaseResponse, ApiError> replace_data(AppDataBranches& data, const std::string& branch_id,
                                                      const DataAddress& address, std::string_view body,
                                                      std::string_view query) {
  const Json value = TRY(body_json(body));
  // The body's revision wins: 4 in the body and revision=3 in the query checks against 4. The
  // query counts only when the body has no usable one.
  std::optional<std::int64_t> revision = body_revision(value);
  if (!revision) revision = query_revision(query);
  const std::string key = TRY(data_record_key(address.collection, *address.id));
  Branch branch = TRY(data.find_app_branch(branch_id));
  auto stored = branch.records.find(key);
  if (stored == branch.records.end()) return std::unexpected(api_error(404, "That record is not in this collection."));
  // Checked before anything in the branch changes, so a refused revision ends the request without
  // a write.
  TRY(check_data_record_revision(stored->second, revision));
  std::optional<Json> created_at;
  // The only field taken over from the stored record; the rest is built from the body and the
  // address's ID.
  if (stored->second.is_object() && stored->second.contains("createdAt")) created_at = stored->second["createdAt"];
  Json record = TRY(new_data_record(value, *address.id, created_at));
  stored->second = record;
  TRY(data.write_runtime_branch(branch));
  return record_answer(200, record);
}

std::expected<ReleaseResponse, ApiError> delete_data(AppDataBranches& data, const std::string& branch_id,
                                                     const DataAddress& address, std::string_view body,
                                                     std::string_view query) {
  // The other way round from replace_data: the query comes first and the body is only a fallback.
  // A body that is not JSON is ignored here, not refused.
  std::optional<std::int64_t> revision = query_revision(query);
  if (!revision && !body.empty()) {
    if (auto value = read_json(body)) revision = body_revision(*value);
  }
  const std::string key = TRY(data_record_key(address.collection, *address.id));
  Branch branch = TRY(data.find_app_branch(branch_id));
  auto stored = branch.records.find(key);
  if (stored == branch.records.end()) return std::unexpected(api_error(404, "That record is not in this collection."));
  TRY(check_data_record_revision(stored->second, revision));
  // Ends the iterator's validity, so the revision check has to come before it.
  branch.records.erase(stored);
  TRY(data.write_runtime_branch(branch));
  return ReleaseResponse{204, "application/json", std::string(), std::nullopt};
}

}  // namespace

std::optional<std::string> revision_query(std::string_view query) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    // Without a further '&' the position is npos, and substr then takes the whole rest as the last
    // piece.
    const std::string_view piece = query.substr(0, amp);
    const std::size_t equals = piece.find('=');
    // The name is compared undecoded, and a bare "revision" without '=' is passed over.
    if (equals != std::string_view::npos && piece.substr(0, equals) == "revision") {
      // The first match ends the search: "a=1&revision=%2B5&revision=9" gives "+5", which
      // signed_decimal reads as 5. Decoding can produce bytes that are not UTF-8, so the result is
      // made valid.
      return to_valid_utf8(percent_decode(piece.substr(equals + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::expected<ReleaseResponse, ApiError> route_release_data_api(const ReleaseServerSettings& settings,
                                                                std::string_view method, std::string_view rest,
                                                                std::string_view query, std::string_view body) {
  const DataAddress address = split_address(rest);
  AppDataBranches& data = *settings.app_data;
  const std::string& branch = settings.data_branch_id;
  if (method == "GET") return get_data(data, branch, address);
  // Creating needs a path without an ID, while replacing and deleting need one. Those two handlers
  // read *address.id without a test and rely on the conditions here. A POST with an ID or a PUT
  // without one falls through to the 405.
  if (method == "POST" && !address.id) return create_data(data, branch, address, body);
  if ((method == "PUT" || method == "PATCH") && address.id) return replace_data(data, branch, address, body, query);
  if (method == "DELETE" && address.id) return delete_data(data, branch, address, body, query);
  return std::unexpected(wrong_method());
}

}  // namespace elvast::delivery
