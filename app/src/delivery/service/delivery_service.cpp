/*
 * Opens the delivery service and turns a request body into a stored job. create_job first checks
 * the body's shape, then the base releases, the project and the optional fields, and the first
 * failure is the answer. Only then does it look at the grant and at Claude Code; a lack there does
 * not refuse the request but stores the job as blocked. The job is written before the runner is
 * started, so a failed start leaves it in the store.
 */
#include "delivery/service/delivery_service.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/ascii_case.h"
#include "core/store_failures.h"
#include "core/text.h"
#include "core/try.h"
#include "corvana/store/corvana_store.h"
#include "corvana/store/projects.h"
#include "delivery/store/job_progress.h"

namespace elvast::delivery {
namespace {

// Counted in bytes after trimming, so a prompt of 16384 ASCII letters passes and one of 16385 is
// refused.
constexpr std::size_t kPromptLimit = 16384;

const ProviderFailure kNoGrant{
    "grant-required", "Direct work needs a grant for the project folders.",
    "In Devices, grant the project folders for direct work with Claude Code and the programs it may run allowed, "
    "then resume the job."};
const ProviderFailure kGrantWithoutClaude{
    "grant-required", "The grant for the project folders does not allow Claude Code.",
    "In Devices, allow Claude Code (and the programs it may run, such as node and npm) for the project folders, "
    "then resume the job."};
const ProviderFailure kClaudeMissing{"claude-missing", "Claude Code was not found on this computer.",
                                     "Install Claude Code, sign it in from a terminal, then resume the job."};

// Looks before indexing, because a const Json must not be indexed with a missing key. The pointer
// leads into body and lives no longer than it. A key holding null gives a pointer to a null value,
// not nullptr, so callers test the type themselves.
const Json* member(const Json& body, const char* key) {
  return body.contains(key) ? &body[key] : nullptr;
}

std::string text_or_empty(const Json* value) { return value && value->is_string() ? value->get<std::string>() : ""; }

// The request's fields, checked in the order the answers are given.
struct JobRequestFields {
  // Stays in force when kind is absent or is not a string.
  std::string kind = "create";
  std::string prompt;
  std::vector<std::string> bases;
  std::optional<std::string> name;
  std::optional<std::string> model;
  std::optional<std::string> effort;
};

// Expects a kind that read_shape has already accepted; an unknown one would pass here. Two bases,
// for example, suit combine but fail both create and variation.
std::expected<void, ApiError> check_bases(const std::string& kind, std::size_t count) {
  if (kind == "combine" && count < 2) return std::unexpected(api_error(400, "Combining takes at least two releases."));
  if (kind == "create" && count > 0) {
    return std::unexpected(api_error(400, "Creating from scratch starts from no release."));
  }
  if (kind == "variation" && count != 1) {
    return std::unexpected(api_error(400, "A variation starts from exactly one release."));
  }
  return {};
}

std::expected<JobRequestFields, ApiError> read_shape(const Json& body) {
  if (!body.is_object()) return std::unexpected(api_error(400, "Send the job as a JSON object."));
  // Unknown keys are refused before any value is read, so a body with kind "Remix" and a key
  // "extra" is answered about its fields, not about its kind.
  static const std::set<std::string> allowed{"kind", "prompt", "baseReleaseIds", "name", "model", "effort"};
  for (const auto& [key, value] : body.items()) {
    if (!allowed.contains(key)) {
      return std::unexpected(api_error(400, "Provide only kind, prompt, baseReleaseIds, name, model and effort."));
    }
  }
  JobRequestFields fields;
  if (const Json* kind = member(body, "kind"); kind && kind->is_string()) fields.kind = kind->get<std::string>();
  if (fields.kind != "create" && fields.kind != "variation" && fields.kind != "combine") {
    return std::unexpected(
        api_error(400, "A job creates an application, makes a variation of a release, or combines releases."));
  }
  fields.prompt = trim_unicode(text_or_empty(member(body, "prompt")));
  if (fields.prompt.empty() || fields.prompt.size() > kPromptLimit) {
    return std::unexpected(api_error(400, "Describe the application or the change."));
  }
  if (const Json* bases = member(body, "baseReleaseIds"); bases && bases->is_array()) {
    for (const Json& id : *bases) {
      // Entries that are not strings are skipped, and the count is checked on what remains: [7,
      // "rel_a"] is one base and suits a variation.
      if (id.is_string()) fields.bases.push_back(id.get<std::string>());
    }
  }
  TRY(check_bases(fields.kind, fields.bases.size()));
  return fields;
}

std::expected<void, ApiError> check_base_releases(Delivery& delivery, std::string_view project_id,
                                                  const std::vector<std::string>& bases) {
  for (std::size_t i = 0; i < bases.size(); ++i) {
    // Searches only the ids before position i, so an id does not match itself. With {"rel_a",
    // "rel_a"} the first round searches an empty range and the second finds position 0.
    if (std::find(bases.begin(), bases.begin() + static_cast<std::ptrdiff_t>(i), bases[i]) !=
        bases.begin() + static_cast<std::ptrdiff_t>(i)) {
      return std::unexpected(api_error(400, "Choose each release once."));
    }
    // Read only for its failure: a release that cannot be read in this project ends the request
    // here.
    TRY(delivery.release_storage->read_release_json(project_id, bases[i]));
  }
  return {};
}

// Trimmed, 1 to 80 bytes, no control character.
std::expected<std::string, ApiError> validate_release_name(const Json& value) {
  // A value that is not a string becomes empty text, so the number 5 gets the same refusal as a
  // blank name.
  const std::string name = trim_unicode(value.is_string() ? value.get<std::string>() : "");
  if (name.empty() || name.size() > 80 || has_control_character(name)) {
    return std::unexpected(api_error(400, "Name the release in up to 80 characters."));
  }
  return name;
}

std::expected<void, ApiError> read_optional_fields(Delivery& delivery, std::string_view project_id, const Json& body,
                                                   JobRequestFields& fields) {
  // Null means no name was given. Any other value must be a valid name, unlike model and effort
  // below, where a value of the wrong type is ignored.
  if (const Json* name = member(body, "name"); name && !name->is_null()) {
    fields.name = TRY(validate_release_name(*name));
    // Uses the trimmed name, so surrounding spaces do not hide a clash with an existing release.
    if (TRY(delivery.release_storage->release_name_taken(project_id, *fields.name))) {
      return std::unexpected(api_error(409, "A release with this name already exists in the project."));
    }
  }
  if (const Json* model = member(body, "model"); model && model->is_string()) {
    // An unusable model is dropped and the job goes on without one; it does not fail the request.
    fields.model = keep_valid_model(trim_unicode(model->get<std::string>()));
  }
  if (const Json* effort = member(body, "effort"); effort && effort->is_string()) {
    static const std::set<std::string> efforts{"low", "medium", "high", "xhigh", "max"};
    // Compared as sent, without trimming or folding case, so "High" is refused.
    if (!efforts.contains(effort->get<std::string>())) {
      return std::unexpected(api_error(400, "Effort is low, medium, high, xhigh or max."));
    }
    fields.effort = effort->get<std::string>();
  }
  return {};
}

}  // namespace

std::expected<std::shared_ptr<Delivery>, ApiError> open_delivery(const std::filesystem::path& data_folder,
                                                                  DeliveryServices services) {
  const std::filesystem::path folder = data_folder / kDeliveryFolderName;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(file_failure(error.message()));
  // The folder and store are opened before application data is checked, so they exist even when
  // the call then answers 503.
  DeliveryStoreHandle store = TRY(open_delivery_store(folder));
  if (!services.app_data) {
    return std::unexpected(api_error(503, "Local Memory must be connected before using application data."));
  }
  // Must come before the return statement, which moves both handles out of services; here they are
  // still whole and are copied.
  auto served = std::make_shared<ServedReleases>(services.release_storage, services.app_data);
  return std::make_shared<Delivery>(Delivery{data_folder, std::move(store), std::move(services.release_storage),
                                             std::move(services.app_data), std::move(served),
                                             std::move(services.corvana), std::move(services.grant_lookup),
                                             std::move(services.find_program), std::move(services.runner),
                                             services.memory ? memory_project_notes(std::move(services.memory)) : nullptr,
                                             std::move(services.chat)});
}

std::filesystem::path projects_work_folder(const Delivery& delivery) { return delivery.corvana->root() / "work"; }

std::variant<JobAccess, ProviderFailure> check_project_grant(const Delivery& delivery) {
  auto grant = delivery.grant_lookup(projects_work_folder(delivery));
  if (!grant) return kNoGrant;
  const auto& programs = grant->programs;
  // A grant that covers the folder is not enough; its list must name claude too.
  if (std::find(programs.begin(), programs.end(), "claude") == programs.end()) return kGrantWithoutClaude;
  JobAccess access;
  access.folders.push_back(grant->folder);
  for (const std::string& program : programs) {
    // claude was needed to get this far and is not passed on as a program of the job. A grant of
    // claude, node, npm and powershell gives node, npm and powershell, with shell set by the last.
    if (program == "claude") continue;
    access.programs.push_back(program);
    if (program == "cmd" || program == "powershell") access.shell = true;
  }
  access.web = true;
  return access;
}

// The grant comes first, so when both the grant and the program are missing, the job reports the
// grant.
std::optional<ProviderFailure> choose_job_blocker(const std::variant<JobAccess, ProviderFailure>& grant,
                                                  const std::optional<std::filesystem::path>& claude) {
  if (const auto* blocker = std::get_if<ProviderFailure>(&grant)) return *blocker;
  if (!claude) return kClaudeMissing;
  return std::nullopt;
}

// Does not trim; callers do that first. A bad value is dropped whole, never shortened: 81 letters
// give none, and so does "with space".
std::optional<std::string> keep_valid_model(const std::optional<std::string>& trimmed) {
  if (!trimmed || trimmed->empty() || trimmed->size() > 80) return std::nullopt;
  for (char c : *trimmed) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '-' || c == '_';
    if (!allowed) return std::nullopt;
  }
  return trimmed;
}

std::expected<void, ApiError> start_runner_for(Delivery& delivery) {
  return start_background_runner(delivery.data_folder, *delivery.store, delivery.runner);
}

std::expected<Json, ApiError> create_job(Delivery& delivery, std::string_view project_id, const Json& body,
                                         std::optional<std::string_view> reserved_id) {
  JobRequestFields fields = TRY(read_shape(body));
  TRY(check_base_releases(delivery, project_id, fields.bases));
  // Only the failure matters. With no base releases, this is the first check that looks at the
  // project.
  TRY(corvana::read_project_detail(*delivery.corvana, project_id));
  TRY(read_optional_fields(delivery, project_id, body, fields));
  const auto grant = check_project_grant(delivery);
  const auto claude = delivery.find_program("claude");
  const auto blocker = choose_job_blocker(grant, claude);
  JobInsert insert{std::string(project_id), fields.kind, fields.prompt, fields.name, fields.bases, Json(),
                   fields.model, fields.effort, std::nullopt, std::nullopt};
  // The policy stays null when the grant check failed, but is stored when only Claude Code is
  // missing.
  if (const auto* access = std::get_if<JobAccess>(&grant)) insert.policy = job_access_to_json(*access);
  if (claude) insert.claude_exe = claude->string();
  if (blocker) insert.blocker = provider_failure_to_json(*blocker);
  // A reserved id lets a caller repeat the request: the same content gives the job already stored,
  // while different content under that id is a conflict.
  Json job = reserved_id ? TRY(insert_job(*delivery.store, insert, *reserved_id))
                         : TRY(insert_new_job(*delivery.store, insert));
  // Decided by the stored job's state, so a blocked job starts nothing. If the start fails, the
  // caller gets an error although the job stays queued.
  if (job["state"] == kJobQueued) TRY(start_runner_for(delivery));
  return job;
}

}  // namespace elvast::delivery
