/*
 * Serves a project's data branches from the memory store behind Corvana's CorvanaDataBranches
 * interface. Each operation uses two stores: the Corvana store passed with the call confirms that
 * the project can be read, and the memory store held by the object does the branch work. Bodies
 * are checked for unknown fields and wrong types here, so the memory functions receive typed
 * values, and failures from either store are passed on as they are.
 */
#include "delivery/sources/corvana_data_branches.h"

#include "core/request_input.h"
#include "core/try.h"
#include "corvana/store/projects.h"
#include "memory/app_data/app_branches.h"
#include "memory/app_data/app_reconcile.h"
#include "memory/store/memory_store.h"

namespace elvast::delivery {
namespace {

// The text member of a body, none when it is absent or of another type.
std::optional<std::string> text_member(const Json& body, const char* key) {
  // A member of the wrong type is treated like an absent one, so a numeric revision gets the same
  // 428 as none at all.
  const auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// An absent member means no choices and gives an empty map, but one that is present must be an
// object, so an explicit null is refused. One choice that is not text refuses the whole set;
// nothing is dropped silently.
std::expected<std::map<std::string, std::string>, ApiError> read_resolutions(const Json& body) {
  std::map<std::string, std::string> resolutions;
  const auto found = body.find("resolutions");
  if (found == body.end()) return resolutions;
  const ApiError refused = api_error(400, "Give conflict choices keyed by record ID.");
  if (!found->is_object()) return std::unexpected(refused);
  for (auto item = found->begin(); item != found->end(); ++item) {
    if (!item->is_string()) return std::unexpected(refused);
    resolutions.emplace(item.key(), item->get<std::string>());
  }
  return resolutions;
}

// Shares ownership of the memory store, which therefore lives at least as long as this object.
class MemoryDataBranches final : public corvana::CorvanaDataBranches {
 public:
  explicit MemoryDataBranches(std::shared_ptr<memory::MemoryStore> store) : memory_(std::move(store)) {}

  std::expected<Json, ApiError> read_branch(corvana::CorvanaStore& store, std::string_view project_id,
                                            std::string_view branch_id) override {
    // Only success matters here: the detail is discarded, and a project that cannot be read ends
    // the call before the memory store is asked.
    TRY(corvana::read_project_detail(store, project_id));
    return memory::serialize_branch(TRY(memory::read_project_branch(*memory_, project_id, branch_id)));
  }

  std::expected<Json, ApiError> create_branch(corvana::CorvanaStore& store, std::string_view project_id,
                                              const Json& body) override {
    TRY(check_allowed_fields(body, {"parentBranchId"}));
    std::optional<std::string> parent;
    // Absent and null both mean a branch with no parent, starting from empty data. An empty string
    // is refused, so a blank ID is not taken for that choice.
    if (const auto found = body.find("parentBranchId"); found != body.end() && !found->is_null()) {
      if (!found->is_string() || found->get<std::string>().empty()) {
        return std::unexpected(api_error(400, "Choose a data branch ID or null for empty data."));
      }
      parent = found->get<std::string>();
    }
    TRY(corvana::read_project_detail(store, project_id));
    return memory::serialize_branch(TRY(memory::fork_app_branch(*memory_, project_id, parent, "", "release")));
  }

  std::expected<Json, ApiError> write_branch(corvana::CorvanaStore& store, std::string_view project_id,
                                             std::string_view branch_id, const Json& body) override {
    TRY(check_allowed_fields(body, {"revision", "records"}));
    TRY(corvana::read_project_detail(store, project_id));
    const auto revision = text_member(body, "revision");
    // 428 is HTTP's Precondition Required: a write must name the revision it was based on. This is
    // tested before the records, so a body lacking both gets the 428.
    if (!revision) return std::unexpected(api_error(428, "Send the data revision you read."));
    const auto records = body.find("records");
    // An empty object passes this check and goes on as a map with no records.
    if (records == body.end() || !records->is_object()) {
      return std::unexpected(api_error(400, "Send records as an object keyed by stable record IDs."));
    }
    const Json::object_t map = records->get<Json::object_t>();
    return memory::serialize_branch(TRY(memory::write_app_branch(*memory_, project_id, branch_id, *revision, map)));
  }

  std::expected<Json, ApiError> reconcile_branches(corvana::CorvanaStore& store, std::string_view project_id,
                                                   std::string_view branch_id, const Json& body) override {
    TRY(check_allowed_fields(body, {"targetBranchId", "sourceRevision", "targetRevision", "apply", "resolutions"}));
    const auto apply = body.find("apply");
    // Absent means false, but null is not a boolean and gets the 400.
    if (apply != body.end() && !apply->is_boolean()) {
      return std::unexpected(api_error(400, "Apply must be true or false."));
    }
    TRY(corvana::read_project_detail(store, project_id));
    const auto target = text_member(body, "targetBranchId");
    if (!target) return std::unexpected(api_error(400, "Choose the original data branch to integrate into."));
    // Read before the request is built: g++ loses the members already made
    // when a statement expression sits inside a braced initialiser, and they leak.
    auto resolutions = TRY(read_resolutions(body));
    // The members are filled by position and several share a type, so swapping the two branch IDs
    // or the two revisions would still compile. The call's own branch comes before the target, and
    // sourceRevision before targetRevision.
    memory::ReconcileRequest request{std::string(project_id),
                                     std::string(branch_id),
                                     *target,
                                     text_member(body, "sourceRevision"),
                                     text_member(body, "targetRevision"),
                                     apply != body.end() && apply->get<bool>(),
                                     std::move(resolutions)};
    // The result goes back as it is, unlike the other operations, which turn a branch into JSON
    // with serialize_branch.
    return memory::reconcile_app_branches(*memory_, request);
  }

 private:
  std::shared_ptr<memory::MemoryStore> memory_;
};

}  // namespace

// The class is local to this file, so callers get it only through this function and know it by the
// interface alone.
std::shared_ptr<corvana::CorvanaDataBranches> corvana_data_branches(std::shared_ptr<memory::MemoryStore> store) {
  return std::make_shared<MemoryDataBranches>(std::move(store));
}

}  // namespace elvast::delivery
