#include "corvana/releases/records/release_record.h"

#include <array>

#include "core/json_reader.h"
#include "core/sha256.h"
#include "core/try.h"
#include "corvana/releases/records/artifact_manifest.h"
#include "corvana/releases/records/artifact_reading.h"
#include "corvana/releases/records/canonical_json.h"

namespace elvast::corvana {
namespace {

// The members of one record, by the position of their key in `keys`; null
// for an optional key that is absent. Objects skip keys they do not know
// (duplicates never get here: the reader refuses them); arrays must hold
// exactly one element per field.
template <std::size_t N>
std::expected<std::array<const Json*, N>, std::string> record_fields(const Json& value, const char* shape,
                                                                     const std::array<const char*, N>& keys,
                                                                     std::string_view optional_key = {}) {
  std::array<const Json*, N> fields{};
  if (value.is_array()) {
    if (value.size() != N) return std::unexpected(std::string(shape) + " with " + std::to_string(N) + " elements");
    for (std::size_t i = 0; i < N; ++i) fields[i] = &value[i];
    return fields;
  }
  if (!value.is_object()) return std::unexpected(shape);
  for (const auto& [key, member] : value.items()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (key == keys[i]) fields[i] = &member;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!fields[i] && keys[i] != optional_key) return std::unexpected(std::string("missing field `") + keys[i] + "`");
  }
  return fields;
}

std::expected<std::string, std::string> text_field(const Json* value, const char* key) {
  if (!value->is_string()) return std::unexpected(std::string("`") + key + "` is not a string");
  return value->get<std::string>();
}

std::expected<std::vector<std::string>, std::string> text_list(const Json* value, const char* key) {
  if (!value->is_array()) return std::unexpected(std::string("`") + key + "` is not a sequence");
  std::vector<std::string> texts;
  for (const auto& item : *value) {
    if (!item.is_string()) return std::unexpected(std::string("`") + key + "` holds a value that is not a string");
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

std::expected<Runtime, std::string> read_runtime(const Json& value) {
  const auto fields = TRY(record_fields<2>(value, "struct Runtime", {"kind", "entry"}));
  auto kind = TRY(text_field(fields[0], "kind"));
  auto entry = TRY(text_field(fields[1], "entry"));
  return Runtime{std::move(kind), std::move(entry)};
}

std::expected<Check, std::string> read_check(const Json& value) {
  const auto fields = TRY(record_fields<2>(value, "struct Check", {"name", "passed"}));
  if (!fields[1]->is_boolean()) return std::unexpected("`passed` is not a boolean");
  return Check{TRY(text_field(fields[0], "name")), fields[1]->get<bool>()};
}

std::expected<Verification, std::string> read_verification(const Json& value) {
  const auto fields = TRY(record_fields<3>(value, "struct Verification", {"status", "checks", "checkedAt"}));
  if (!fields[1]->is_array()) return std::unexpected("`checks` is not a sequence");
  auto status = TRY(text_field(fields[0], "status"));
  auto checked_at = TRY(text_field(fields[2], "checkedAt"));
  Verification verification{std::move(status), {}, std::move(checked_at)};
  for (const auto& check : *fields[1]) verification.checks.push_back(TRY(read_check(check)));
  return verification;
}

std::expected<Release, std::string> read_release(const Json& value) {
  const auto f = TRY(record_fields<10>(value, "struct Release",
                                       {"id", "projectId", "name", "parentReleaseIds", "sourceRevision", "createdAt",
                                        "runtime", "artifact", "verification", "dataBranchId"},
                                       "dataBranchId"));
  Release release;
  release.id = TRY(text_field(f[0], "id"));
  release.project_id = TRY(text_field(f[1], "projectId"));
  release.name = TRY(text_field(f[2], "name"));
  release.parent_release_ids = TRY(text_list(f[3], "parentReleaseIds"));
  release.source_revision = TRY(text_field(f[4], "sourceRevision"));
  release.created_at = TRY(text_field(f[5], "createdAt"));
  release.runtime = TRY(read_runtime(*f[6]));
  release.artifact = TRY(read_artifact(*f[7]));
  release.verification = TRY(read_verification(*f[8]));
  if (f[9] && !f[9]->is_null()) release.data_branch_id = TRY(text_field(f[9], "dataBranchId"));
  return release;
}

void append_text_member(std::string& out, const char* key, std::string_view value) {
  append_canonical_json_string(out, key);
  out.push_back(':');
  append_canonical_json_string(out, value);
}

void append_checks(std::string& out, const std::vector<Check>& checks) {
  out.push_back('[');
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('{');
    append_text_member(out, "name", checks[i].name);
    out += checks[i].passed ? ",\"passed\":true}" : ",\"passed\":false}";
  }
  out.push_back(']');
}

}  // namespace

std::string write_release_text(const Release& release) {
  std::string out = "{";
  append_text_member(out, "id", release.id);
  out.push_back(',');
  append_text_member(out, "projectId", release.project_id);
  out.push_back(',');
  append_text_member(out, "name", release.name);
  out += ",\"parentReleaseIds\":[";
  for (std::size_t i = 0; i < release.parent_release_ids.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_canonical_json_string(out, release.parent_release_ids[i]);
  }
  out += "],";
  append_text_member(out, "sourceRevision", release.source_revision);
  out.push_back(',');
  append_text_member(out, "createdAt", release.created_at);
  out += ",\"runtime\":{";
  append_text_member(out, "kind", release.runtime.kind);
  out.push_back(',');
  append_text_member(out, "entry", release.runtime.entry);
  out += "},\"artifact\":";
  out += write_artifact_text(release.artifact);
  out += ",\"verification\":{";
  append_text_member(out, "status", release.verification.status);
  out += ",\"checks\":";
  append_checks(out, release.verification.checks);
  out.push_back(',');
  append_text_member(out, "checkedAt", release.verification.checked_at);
  out += "},\"dataBranchId\":";
  if (release.data_branch_id) {
    append_canonical_json_string(out, *release.data_branch_id);
  } else {
    out += "null";
  }
  out.push_back('}');
  return out;
}

std::string release_fingerprint(std::string_view text) { return sha256_hex(text); }

std::expected<Release, std::string> read_release_text(std::string_view text) {
  auto value = read_json(text);
  if (!value) return std::unexpected(value.error().message);
  return read_release(*value);
}

Json release_to_json(const Release& release) {
  Json checks = Json::array();
  for (const auto& check : release.verification.checks) checks.push_back({{"name", check.name}, {"passed", check.passed}});
  return Json{{"id", release.id},
              {"projectId", release.project_id},
              {"name", release.name},
              {"parentReleaseIds", release.parent_release_ids},
              {"sourceRevision", release.source_revision},
              {"createdAt", release.created_at},
              {"runtime", {{"kind", release.runtime.kind}, {"entry", release.runtime.entry}}},
              {"artifact", artifact_json(release.artifact)},
              {"verification",
               {{"status", release.verification.status}, {"checks", std::move(checks)},
                {"checkedAt", release.verification.checked_at}}},
              {"dataBranchId", release.data_branch_id ? Json(*release.data_branch_id) : Json(nullptr)}};
}

}  // namespace elvast::corvana
