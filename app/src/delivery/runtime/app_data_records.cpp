/*
 * Makes, lists and checks the records of an application's data branch. Two revisions are in play:
 * new_data_record puts a random one into the stored record, while pages are given a digest of that
 * whole stored record. A change must send the digest back, and check_data_record_revision computes
 * it again from the stored record to compare.
 */
#include "delivery/runtime/app_data_records.h"

#include <cstring>

#include "core/json_writer.h"
#include "core/sha256.h"
#include "core/timestamp.h"
#include "core/uuid.h"

namespace elvast::delivery {
namespace {

// A dot is not allowed here, though ids may hold one. The first dot of a key therefore ends the
// collection: "notes.a.b" is the id "a.b" in "notes".
bool is_collection_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

template <class Allowed>
bool all_of(std::string_view text, Allowed allowed) {
  for (char c : text) {
    if (!allowed(c)) return false;
  }
  return true;
}

bool is_collection_name(std::string_view name) {
  return !name.empty() && name.size() <= 40 && all_of(name, is_collection_char);
}

// Within the integers a page's JavaScript reads exactly (53 bits).
std::int64_t random_revision() {
  const Uuid bytes = new_uuid();
  std::uint64_t value = 0;
  // The first eight bytes of a new UUID are the source, and the mask keeps the low 52 bits, so the
  // result is never negative.
  std::memcpy(&value, bytes.data(), sizeof value);
  return static_cast<std::int64_t>(value & ((std::uint64_t{1} << 52) - 1));
}

}  // namespace

std::expected<std::string, ApiError> data_record_key(std::string_view collection, std::string_view id) {
  const bool valid_id = !id.empty() && id.size() <= 64 && all_of(id, is_id_char);
  if (!is_collection_name(collection) || !valid_id) {
    return std::unexpected(api_error(400, "Use a collection name and stable record ID."));
  }
  return std::string(collection) + "." + std::string(id);
}

std::expected<Json, ApiError> new_data_record(const Json& body, std::string_view id,
                                              const std::optional<Json>& created_at) {
  if (!body.is_object()) return std::unexpected(api_error(400, "A record is a JSON object."));
  // The limit is measured on the body as sent, before the program's own keys are added.
  auto text = write_json(body);
  if (!text || text->size() > kDataRecordBytes) return std::unexpected(api_error(413, "A record is at most 64 KiB."));
  Json record = body;
  const std::string now = now_timestamp();
  // These are set after the copy, so they replace whatever the body held under the same names.
  // Passing the old createdAt keeps it through a later save.
  record["id"] = id;
  record["revision"] = random_revision();
  record["createdAt"] = created_at.value_or(Json(now));
  record["updatedAt"] = now;
  return record;
}

Json with_content_revision(const Json& record) {
  auto text = write_json(record);
  const std::string digest = sha256_hex(text ? *text : std::string());
  Json copy = record;
  // Thirteen hex digits are 52 bits, which a page's JavaScript holds exactly. The digest covers
  // the stored random revision too, so saving equal content again still changes it. Apply this to
  // the stored record only: a second pass over its own result digests a different text and gives
  // another number.
  copy["revision"] = std::stoll(digest.substr(0, 13), nullptr, 16);
  return copy;
}

std::expected<void, ApiError> check_data_record_revision(const Json& stored, std::optional<std::int64_t> revision) {
  if (!revision) return std::unexpected(api_error(428, "Send the record's revision with the change."));
  if (with_content_revision(stored)["revision"].get<std::int64_t>() != *revision) {
    return std::unexpected(api_error(412, "The record changed since you read it. Read it again before saving."));
  }
  return {};
}

Json count_data_collections(const Branch& branch) {
  Json counts = Json::object();
  for (const auto& [key, record] : branch.records) {
    const std::string collection = key.substr(0, key.find('.'));
    // A collection seen for the first time starts from 0.
    counts[collection] = counts.value(collection, 0) + 1;
  }
  return Json{{"collections", counts}};
}

std::expected<Json, ApiError> list_collection_records(const Branch& branch, std::string_view collection) {
  if (collection.size() > 40 || !all_of(collection, is_collection_char)) {
    return std::unexpected(api_error(400, "Use a valid collection name."));
  }
  const std::string prefix = std::string(collection) + ".";
  Json records = Json::array();
  // Keys are sorted, so those with one prefix stand together and the walk ends at the first other
  // key. The dot in the prefix keeps "note" from matching "notes.1".
  for (auto it = branch.records.lower_bound(prefix); it != branch.records.end() && it->first.starts_with(prefix); ++it) {
    records.push_back(with_content_revision(it->second));
  }
  return Json{{"collection", collection}, {"records", records}};
}

}  // namespace elvast::delivery
