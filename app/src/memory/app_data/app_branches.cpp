/*
 * Keeps application data branches as JSON documents in one SQLite table, each beside the SHA-256
 * of its text. The functions that take a store open one store.write call and go through
 * read_app_branch and store_app_branch, so the fingerprint, identity and limit checks sit in those
 * two. A change is a read, a comparison of revisions and a rewrite in one transaction, and a fresh
 * UUID as revision is what exposes a stale writer. The table is created at the start of each
 * transaction, lookups included, because the two inner functions expect it to exist.
 */
#include "memory/app_data/app_branches.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/json_writer.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_failure.h"
#include "db/db_query.h"
#include "memory/store/memory_schema.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {
namespace {

constexpr std::string_view kBadRecords = "Use at most 1,000 records with stable IDs and JSON object values.";

// Compares plain ASCII ranges, so the result does not depend on the locale, and the bytes of a
// multi-byte UTF-8 character, being 0x80 or above, fail.
bool is_record_key_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '.' || c == '_';
}

std::expected<std::string, ApiError> written(const Json& value) {
  auto text = write_json(value);
  if (!text) return std::unexpected(api_error(400, "Application records must be valid UTF-8 text."));
  return std::move(*text);
}

ApiError damaged() { return api_error(409, "Application data is damaged."); }

}  // namespace

std::expected<void, ApiError> check_app_records(const Json::object_t& records) {
  if (records.size() > kAppRecordLimit) return std::unexpected(api_error(400, std::string(kBadRecords)));
  for (const auto& [key, value] : records) {
    const bool key_ok = !key.empty() && key.size() <= kAppRecordKeyBytes &&
                        std::all_of(key.begin(), key.end(), is_record_key_byte);
    if (!key_ok || !value.is_object()) return std::unexpected(api_error(400, std::string(kBadRecords)));
  }
  // The limit is on the serialized text with its quotes, braces and escapes, so records whose raw
  // values add up to less than 1,048,576 bytes can still pass it. Exactly that size is accepted.
  const std::string text = TRY(written(Json(records)));
  if (text.size() > kAppRecordsBytes) return std::unexpected(api_error(413, "Application records exceed 1 MiB."));
  return {};
}

std::expected<std::string, ApiError> branch_document_text(const Branch& branch) {
  const Json parent = branch.parent_branch_id ? Json(*branch.parent_branch_id) : Json();
  // Doubled braces are literal ones for fmt, and each value goes in already serialized, so quotes
  // inside a name are escaped. The fingerprint covers these exact bytes, and a read hashes the
  // stored text instead of rebuilding it.
  return fmt::format(R"({{"id":{},"projectId":{},"parentBranchId":{},"revision":{},"records":{},"baseline":{},)"
                     R"("role":{},"name":{}}})",
                     TRY(written(Json(branch.id))), TRY(written(Json(branch.project_id))), TRY(written(parent)),
                     TRY(written(Json(branch.revision))), TRY(written(Json(branch.records))),
                     TRY(written(Json(branch.baseline))), TRY(written(Json(branch.role))),
                     TRY(written(Json(branch.name))));
}

Json serialize_branch(const Branch& branch) {
  return Json{{"baseline", branch.baseline},
              {"id", branch.id},
              {"name", branch.name},
              {"parentBranchId", branch.parent_branch_id ? Json(*branch.parent_branch_id) : Json()},
              {"projectId", branch.project_id},
              {"records", branch.records},
              {"revision", branch.revision},
              {"role", branch.role}};
}

// Checks from the outside in: the row must exist for this account and project, its text must match
// its fingerprint, the text must parse, and the ids inside must match those asked for. The caller
// must have created the table already.
std::expected<Branch, ApiError> read_app_branch(DbConnection& connection, std::string_view account_id,
                                                std::string_view project_id, std::string_view branch_id) {
  struct Row {
    std::string document;
    std::string fingerprint;
  };
  auto row = TRY(or_database_failure(query_optional(
      connection, "SELECT document,fingerprint FROM memory_app_branches WHERE account_id=? AND project_id=? AND id=?",
      [](const DbRow& found) -> DbResult<Row> {
        auto document = TRY(found.text(0));
        auto fingerprint = TRY(found.text(1));
        return Row{std::move(document), std::move(fingerprint)};
      },
      account_id, project_id, branch_id)));
  if (!row) return std::unexpected(api_error(404, "That data branch is not in this project's Memory."));
  // The fingerprint first: an edited row is reported as edited, whatever else it now holds.
  if (sha256_hex(row->document) != row->fingerprint) {
    return std::unexpected(
        api_error(409, "Application records changed outside Memory. Keep both copies and review the outside edit."));
  }
  auto branch = read_branch_document(row->document);
  if (!branch) return std::unexpected(damaged());
  // A matching fingerprint shows that text and hash belong together, not that the text belongs in
  // this row. Without this test a document copied in from another branch, hash included, would be
  // handed out under the wrong id.
  if (branch->id != branch_id || branch->project_id != project_id) {
    return std::unexpected(api_error(409, "Application data identity changed outside Memory."));
  }
  // The limits hold for stored data too: a document beyond them gives the 400 or 413 of
  // check_app_records on a read.
  TRY(check_app_records(branch->records));
  TRY(check_app_records(branch->baseline));
  return std::move(*branch);
}

std::expected<void, ApiError> store_app_branch(DbConnection& connection, std::string_view account_id,
                                               const Branch& branch, bool is_new) {
  TRY(check_app_records(branch.records));
  TRY(check_app_records(branch.baseline));
  const std::string text = TRY(branch_document_text(branch));
  const std::string fingerprint = sha256_hex(text);
  // Adds up the other rows, of all accounts, and leaves out the branch's own, whose old text is
  // about to be replaced. The cast makes length count bytes where it would count characters for
  // text, and coalesce gives 0 when there is no other row.
  const auto others = TRY(or_database_failure(query_optional(
      connection, "SELECT coalesce(sum(length(CAST(document AS BLOB))),0) FROM memory_app_branches WHERE id<>?",
      [](const DbRow& found) { return found.integer(0); }, branch.id)));
  // With 67,108,000 bytes in other rows, 864 are left: a document of 864 bytes fits and one of 865
  // is refused, before the row is touched.
  if (static_cast<std::uint64_t>(others.value_or(0)) + text.size() > kAppBranchAllowanceBytes) {
    return std::unexpected(
        api_error(507, "Memory's local application branch allowance is full. Existing data is retained."));
  }
  if (is_new) {
    TRY(or_database_failure(connection.execute(
        "INSERT INTO memory_app_branches(id,account_id,project_id,document,fingerprint) VALUES(?,?,?,?,?)", branch.id,
        account_id, branch.project_id, text, fingerprint)));
  } else {
    TRY(or_database_failure(connection.execute(
        "UPDATE memory_app_branches SET document=?,fingerprint=? WHERE id=? AND account_id=? AND project_id=?", text,
        fingerprint, branch.id, account_id, branch.project_id)));
  }
  return {};
}

namespace {

// Looks up the project first, since read_app_branch needs it to match the row and the document,
// then leaves the checks to that function.
std::expected<Branch, ApiError> find_in_transaction(DbConnection& connection, std::string_view account,
                                                    std::string_view branch_id) {
  TRY(create_app_branches_table(connection));
  auto project = TRY(or_database_failure(query_optional(
      connection, "SELECT project_id FROM memory_app_branches WHERE account_id=? AND id=?",
      [](const DbRow& row) { return row.text(0); }, account, branch_id)));
  if (!project) return std::unexpected(api_error(404, "That application data branch is not in this Memory."));
  return read_app_branch(connection, account, *project, branch_id);
}

}  // namespace

std::expected<Branch, ApiError> find_app_branch(MemoryStore& store, std::string_view branch_id) {
  const std::string account = store.account_id();
  return store.write([&](DbConnection& connection) { return find_in_transaction(connection, account, branch_id); });
}

std::expected<Branch, ApiError> read_project_branch(MemoryStore& store, std::string_view project_id,
                                                   std::string_view branch_id) {
  const std::string account = store.account_id();
  return store.write([&](DbConnection& connection) -> std::expected<Branch, ApiError> {
    TRY(create_app_branches_table(connection));
    return read_app_branch(connection, account, project_id, branch_id);
  });
}

std::expected<Branch, ApiError> fork_app_branch(MemoryStore& store, std::string_view project_id,
                                                const std::optional<std::string>& source_id, std::string_view name,
                                                std::string_view role) {
  if (role != "release" && role != "scratch") return std::unexpected(api_error(400, "Invalid application data branch role."));
  const std::string account = store.account_id();
  return store.write([&](DbConnection& connection) -> std::expected<Branch, ApiError> {
    TRY(create_app_branches_table(connection));
    const auto rows = TRY(or_database_failure(query_optional(
        connection, "SELECT count(*) FROM memory_app_branches", [](const DbRow& row) { return row.integer(0); })));
    if (rows.value_or(0) >= kAppBranchRowLimit) {
      return std::unexpected(api_error(
          507, "Memory retains at most 256 local application data branches. Existing branches are preserved."));
    }
    Branch branch;
    branch.id = new_uuid_string();
    branch.project_id = std::string(project_id);
    branch.revision = new_uuid_string();
    branch.role = std::string(role);
    branch.name = first_chars(name, kAppBranchNameChars);
    if (source_id) {
      // Reading the source under the same project id makes a source from another project a 404.
      const Branch source = TRY(read_app_branch(connection, account, project_id, *source_id));
      branch.parent_branch_id = source.id;
      branch.records = source.records;
      // The baseline is the source's records at this moment, not the source's own baseline.
      // reconcile_app_branches later compares both sides against it to tell which of them changed
      // a record.
      branch.baseline = source.records;
    }
    TRY(store_app_branch(connection, account, branch, true));
    return branch;
  });
}

std::expected<std::string, ApiError> copy_branch_for_release(MemoryStore& store, std::string_view source_id,
                                                             std::string_view name, std::string_view role) {
  // The source is read in one transaction and again by the fork in a second, so the copy holds the
  // records as they are at the fork. The role tested here still holds then, as write_app_branch
  // keeps it.
  const Branch source = TRY(find_app_branch(store, source_id));
  // A verification copy is thrown away after its check; nothing may grow from it.
  if (source.role == "scratch") return std::unexpected(api_error(409, "Verification data cannot become a release."));
  return TRY(fork_app_branch(store, source.project_id, source.id, name, role)).id;
}

std::expected<std::string, ApiError> create_release_branch(MemoryStore& store, std::string_view project_id,
                                                           std::string_view name) {
  return TRY(fork_app_branch(store, project_id, std::nullopt, name, "release")).id;
}

std::expected<Branch, ApiError> write_app_branch(MemoryStore& store, std::string_view project_id,
                                                 std::string_view branch_id, std::string_view revision,
                                                 const Json::object_t& records) {
  TRY(check_app_records(records));
  const std::string account = store.account_id();
  return store.write([&](DbConnection& connection) -> std::expected<Branch, ApiError> {
    TRY(create_app_branches_table(connection));
    Branch current = TRY(read_app_branch(connection, account, project_id, branch_id));
    // Comparison and write share one transaction, so of two writers holding the same revision the
    // second finds a new one and gets the 409.
    if (current.revision != revision) {
      return std::unexpected(api_error(409, "These records changed. Read the current revision before saving."));
    }
    current.records = records;
    // The revision changes even when the records are equal to the old ones; parent, baseline, role
    // and name stay as read.
    current.revision = new_uuid_string();
    TRY(store_app_branch(connection, account, current, false));
    return current;
  });
}

// Takes the ids, revision and records from the branch and ignores its other fields. The new
// revision is dropped, so a caller that wants to write again must first read the branch anew.
std::expected<void, ApiError> write_runtime_branch(MemoryStore& store, const Branch& changed) {
  TRY(write_app_branch(store, changed.project_id, changed.id, changed.revision, changed.records));
  return {};
}

std::expected<Json, ApiError> read_app_branch_json(MemoryStore& store, std::string_view branch_id) {
  return serialize_branch(TRY(find_app_branch(store, branch_id)));
}

}  // namespace elvast::memory
