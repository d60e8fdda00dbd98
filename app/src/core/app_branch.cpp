/*
 * Turns the stored text of a branch into a Branch in two steps: read_json parses it within the
 * depth limit, then branch_from_fields takes the known keys from the top-level object. The first
 * failure of either step is returned, never a half-filled branch.
 */
#include "core/app_branch.h"

#include "core/json_fields.h"
#include "core/try.h"

namespace elvast {
namespace {

std::expected<Branch, JsonError> branch_from_fields(const JsonFields& fields) {
  Branch branch;
  branch.id = TRY(fields.required<std::string>("id"));
  branch.project_id = TRY(fields.required<std::string>("projectId"));
  branch.parent_branch_id = TRY(fields.optional<std::string>("parentBranchId"));
  branch.revision = TRY(fields.required<std::string>("revision"));
  branch.records = TRY(fields.required<Json::object_t>("records"));
  branch.baseline = TRY(fields.required<Json::object_t>("baseline"));
  // The default stands in only for a missing key; a role of null is refused.
  branch.role = TRY(fields.value_or<std::string>("role", std::string(kDefaultBranchRole)));
  branch.name = TRY(fields.value_or<std::string>("name", std::string()));
  return branch;
}

}  // namespace

std::expected<Branch, JsonError> read_branch_document(std::string_view text) {
  auto value = read_json(text, kBranchDocumentDepth);
  if (!value) return std::unexpected(std::move(value).error());
  return branch_from_fields(TRY(JsonFields::of(*value)));
}

}  // namespace elvast
