/*
 * Takes a request for a run from JSON to a working thread. The request is checked field by field,
 * its folder is resolved, and the target id decides which of three placements builds the plan and
 * the descriptive fields of the row. Nothing is recorded until all of that has succeeded, so those
 * refusals leave no trace. Then the row and its live entry are inserted together, and a detached
 * thread carries out the plan and records the end. If that thread cannot start, the live entry is
 * taken back and the row is marked failed.
 */
#include "devices/runs/run_start.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/json_writer.h"
#include "core/text.h"
#include "core/try.h"
#include "core/uuid.h"
#include "devices/host/direct_command.h"
#include "devices/host/direct_programs.h"
#include "devices/runs/run_admission.h"
#include "devices/runs/run_ending.h"
#include "devices/runs/run_plan.h"
#include "devices/runs/run_records.h"
#include "devices/runs/run_worker.h"
#include "devices/store/device_rows.h"
#include "devices/store/devices_store.h"
#include "devices/store/host_grants.h"
#include "devices/store/host_overview.h"
#include "devices/store/remote_connections.h"
#include "devices/store/request_fields.h"
#include "devices/store/sandbox_channels.h"
#include "devices/store/sandbox_view.h"
#include "threads/named_thread.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOnlySupported = "Provide only the supported fields.";
constexpr std::string_view kDirectLabel = "Direct work on this computer";

ApiError refusal(std::uint16_t status, std::string_view message) { return api_error(status, message); }

// The text is trimmed, not empty and at most kTaskTextLimit bytes once read_task returns it; the
// flag tells whether it is a prompt or a command.
struct Task {
  bool agent = false;
  std::string text;
};

// The source is stored with the run and says how the folder was named. For a contribution it holds
// the two ids that the filter of list_runs compares.
struct ResolvedFolder {
  fs::path folder;
  Json source;
};

// What the target settles: the row's target fields and the plan.
struct Placement {
  std::string target_kind;
  std::string target_label;
  std::string boundary;
  std::optional<std::string> sandbox_id;
  // The stored key for direct work and "claude" for a remote agent; empty for remote commands and
  // sandboxes, whose text is passed on as a whole line.
  std::optional<std::string> program;
  RunPlan plan;
};

// A missing member and one of another type both read as empty. Callers that must tell them apart
// use json_member.
std::string text_member(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A missing kind, or one that is not a string, means a command, so {"command": "git"} is enough.
// Kinds are compared exactly: "Agent" is refused.
std::expected<Task, ApiError> read_task(const Json& body) {
  const Json* task = json_member(body, "task");
  if (!task || !has_only_keys(*task, {"kind", "command", "prompt"})) return std::unexpected(refusal(400, kOnlySupported));
  const Json* kind = json_member(*task, "kind");
  const std::string kind_text = kind && kind->is_string() ? kind->get<std::string>() : "command";
  if (kind_text != "agent" && kind_text != "command") {
    return std::unexpected(refusal(400, "A task is a command or an agent prompt."));
  }
  Task read;
  read.agent = kind_text == "agent";
  // Only the member that fits the kind is read. An agent task with a command but no prompt passes
  // the key check and is then refused as empty.
  read.text = trim_unicode(text_member(*task, read.agent ? "prompt" : "command"));
  if (read.text.empty() || read.text.size() > kTaskTextLimit) {
    return std::unexpected(refusal(400, read.agent ? "Say what the agent should do in the folder." : "Give one command to run."));
  }
  return read;
}

// Only a whole number written without sign, point or exponent counts.
std::expected<std::int64_t, ApiError> read_time_limit(const Json& body) {
  const Json* limit = json_member(body, "timeoutSeconds");
  if (!limit || limit->is_null()) return kDefaultRunSeconds;
  // The JSON library keeps 60 as an unsigned number, -5 as a signed one and 60.0 as a float, so
  // the last two are refused. The second half accepts a request built in code from a plain int,
  // which is held as signed.
  if (!limit->is_number_unsigned() && !(limit->is_number_integer() && limit->get<std::int64_t>() >= 0)) {
    return std::unexpected(time_limit_error());
  }
  // An unsigned value too large for the signed type turns negative here, so 18446744073709551615
  // becomes -1 and fails the lower bound.
  const auto seconds = limit->get<std::int64_t>();
  if (seconds < 1 || seconds > kLongestRunSeconds) return std::unexpected(time_limit_error());
  return seconds;
}

std::expected<ResolvedFolder, ApiError> read_folder(RunStore& store, DevicesStore& devices, const Json& body) {
  const Json* folder = json_member(body, "folder");
  if (!folder || !has_only_keys(*folder, {"kind", "path", "grantId", "projectId", "contributionId"})) {
    return std::unexpected(refusal(400, kOnlySupported));
  }
  const std::string kind = text_member(*folder, "kind");
  if (kind == "grant") {
    const HostGrant grant = TRY(read_host_grant(devices, text_member(*folder, "grantId")));
    const std::string path = trim_unicode(text_member(*folder, "path"));
    // An empty path means the granted folder itself. It goes through the same resolving step as a
    // path named in the request.
    const fs::path requested = path.empty() ? fs::path(grant.folder) : fs::path(path);
    fs::path resolved = TRY(resolve_granted_folder(grant.folder, requested));
    return ResolvedFolder{std::move(resolved), Json{{"kind", "grant"}, {"grantId", grant.id}}};
  }
  if (kind == "contribution") {
    const Json* project = json_member(*folder, "projectId");
    if (!project || !project->is_string()) return std::unexpected(refusal(400, "Name the project."));
    const Json* contribution = json_member(*folder, "contributionId");
    if (!contribution || !contribution->is_string()) return std::unexpected(refusal(400, "Name the contribution."));
    // The resolver is a callable held by the run store and may be empty, so it has to be tested
    // before the call. The ids are checked first, so a malformed request gets 400 even where
    // contributions are not available.
    if (!store.resolve_contribution_folder()) {
      return std::unexpected(refusal(503, "Corvana on this computer is not available in this window."));
    }
    const std::string project_id = project->get<std::string>();
    const std::string contribution_id = contribution->get<std::string>();
    fs::path resolved = TRY(store.resolve_contribution_folder()(project_id, contribution_id));
    return ResolvedFolder{std::move(resolved),
                          Json{{"kind", "contribution"}, {"projectId", project_id}, {"contributionId", contribution_id}}};
  }
  return std::unexpected(refusal(400, "Say which folder the work happens in: a contribution or a granted folder."));
}

// The grant is settled first, then the command, then whether the grant allows its program, and
// only then is the program looked up on the host. A program that is not allowed is therefore
// refused without telling whether it is installed.
std::expected<Placement, ApiError> place_direct(DevicesStore& devices, const Task& task, const fs::path& folder,
                                                std::int64_t seconds) {
  // Found from the folder, not from a grantId in the request, so a contribution's folder needs a
  // grant for direct work as well.
  const auto grant = grant_for_folder(devices, folder);
  if (!grant) {
    return std::unexpected(refusal(403,
                                   "Direct work needs a grant for this folder. Grant the folder (or the Corvana project "
                                   "folders) in Devices first, with the programs you allow."));
  }
  DirectCommand command;
  // An agent task becomes a run of "claude" and passes the same check below, so the grant has to
  // list that program.
  if (task.agent) {
    auto arguments = TRY(agent_task_arguments(task.text));
    command = {"claude", std::move(arguments)};
  } else {
    command = TRY(parse_direct_command(task.text));
  }
  // The comparison uses the stored key, while the message uses the system's word for it: "cmd" is
  // compared but "sh" is shown.
  if (std::find(grant->programs.begin(), grant->programs.end(), command.program) == grant->programs.end()) {
    return std::unexpected(refusal(
        403, fmt::format("The grant for this folder does not allow \u201c{}\u201d. Allow it in Devices first.",
                         direct_program_word(command.program))));
  }
  const auto program = devices.host().find_program(command.program);
  if (!program) return std::unexpected(run_start_error(direct_program_word(command.program)));
  // The run's first output line and a start failure name the program as
  // this system knows it ("sh"), not by its stored key ("cmd").
  DirectRunSpec spec{std::string(direct_program_word(command.program)), *program, std::move(command.arguments), folder,
                     std::chrono::seconds(seconds)};
  // The row keeps the stored key, while the plan carries the system's word and the path that was
  // found.
  return Placement{"direct", std::string(kDirectLabel), direct_work_boundary(devices.host().direct_run_limits()),
                   std::nullopt, command.program, DirectPlan{std::move(spec)}};
}

// Makes one word of any text for a POSIX shell, which expands nothing between single quotes. A
// quote inside closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
// Empty text gives '' and so still counts as an argument.
std::string shell_single_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::expected<Placement, ApiError> place_remote(DevicesStore& devices, std::string_view computer_id, const Task& task,
                                                std::int64_t seconds) {
  auto [shell, connection] = TRY(remote_run_target(devices, computer_id));
  std::vector<std::string> programs;
  // A missing list or one that is not an array leaves the programs empty, and an agent task is
  // then refused below. Commands do not consult the list.
  if (const Json* listed = json_member(connection, "programs"); listed && listed->is_array()) {
    for (const auto& name : *listed) {
      if (name.is_string()) programs.push_back(name.get<std::string>());
    }
  }
  std::string command_line = task.text;
  std::optional<std::string> program;
  if (task.agent) {
    if (std::find(programs.begin(), programs.end(), "claude") == programs.end()) {
      return std::unexpected(refusal(409,
                                     "Claude Code is not installed on that computer (it was not found when it was "
                                     "connected). Install and sign it in there first."));
    }
    // This is a line for the remote shell, so the prompt must be quoted: a prompt such as "fix
    // $HOME; ls" has to reach the agent as one argument instead of being split and expanded.
    command_line = fmt::format("claude -p {} --output-format text --permission-mode acceptEdits --disallowedTools Bash",
                               shell_single_quote(task.text));
    program = "claude";
  }
  // The name is only for the label on the row, so an unnamed connection gets a general word
  // instead of a refusal.
  const std::string name = text_member(connection, "computerName").empty() ? std::string("remote computer")
                                                                            : text_member(connection, "computerName");
  const std::string address = text_member(connection, "label");
  return Placement{"remote",
                   fmt::format("Direct work on {} ({})", name, address),
                   fmt::format("None. Commands run on that computer as the connected account ({}), inside "
                               "~/.elvast/work; the folder goes there and comes back.",
                               address),
                   std::nullopt,
                   std::move(program),
                   RemotePlan{std::move(command_line), std::chrono::seconds(seconds), std::shared_ptr<RemoteShell>(std::move(shell))}};
}

std::expected<Placement, ApiError> place_sandbox(DevicesStore& devices, const Json& body, const Task& task,
                                                 std::int64_t seconds) {
  // Only sandbox targets need this field; the other placements accept a request that has it and do
  // not read it.
  const Json* sandbox_id = json_member(body, "sandboxId");
  if (!sandbox_id || !sandbox_id->is_string()) return std::unexpected(refusal(400, "Choose which sandbox runs this."));
  // Refused before a channel is asked for, so an agent task never causes work on the sandbox.
  if (task.agent) {
    return std::unexpected(refusal(409,
                                   "A sandbox on this computer has no network and no model provider, so an agent cannot "
                                   "run in it. Run commands in it, or choose direct work."));
  }
  const std::string id = sandbox_id->get<std::string>();
  // The channel goes into the plan as a shared pointer, so the run's thread keeps it after this
  // function has returned.
  auto channel = TRY(ensure_sandbox_channel(devices, id));
  const RuntimeAvailability availability = devices.runtime().availability();
  const Json view = TRY(get_sandbox_view(devices, id));
  const std::string name = text_member(view, "name").empty() ? std::string("sandbox") : text_member(view, "name");
  return Placement{"sandbox",
                   fmt::format("Sandbox {} ({})", name, availability.label),
                   availability.isolation,
                   id,
                   std::nullopt,
                   SandboxPlan{task.text, std::chrono::seconds(seconds), std::move(channel)}};
}

std::expected<Placement, ApiError> place_run(DevicesStore& devices, const Json& body, const std::string& target_id,
                                             const Task& task, const fs::path& folder, std::int64_t seconds) {
  const std::string& machine = devices.identity().id;
  // This computer's own ids must be matched before the general suffix, or its ":direct" id would
  // be treated as a remote one. On machine m1, "m1:direct" is direct work, "m2:direct" is remote
  // work on computer m2, and "m2:sandbox" falls through to the 404.
  if (target_id == machine + ":direct") return place_direct(devices, task, folder, seconds);
  if (target_id == machine + ":sandbox") return place_sandbox(devices, body, task, seconds);
  constexpr std::string_view kDirect = ":direct";
  if (target_id.ends_with(kDirect)) {
    return place_remote(devices, std::string_view(target_id).substr(0, target_id.size() - kDirect.size()), task, seconds);
  }
  return std::unexpected(refusal(404, "That execution target is not known to this computer."));
}

// Follows symbolic links, so a link to a folder counts. A path that cannot be examined for
// whatever reason counts as missing.
bool is_existing_folder(const fs::path& folder) {
  struct stat attributes{};
  return ::stat(folder.c_str(), &attributes) == 0 && S_ISDIR(attributes.st_mode);
}

// The body of the run's own thread: the work, then its record.
void run_thread(std::shared_ptr<RunStore> store, std::string run_id, std::shared_ptr<LiveRun> live, RunPlan plan,
                fs::path folder, fs::path log_path) {
  // An error from the worker is not handled here but passed on as the outcome, so a failed run
  // gets its end recorded the same way as a finished one. The shared pointers are taken by value
  // because the thread is detached and may outlast the caller of start_run.
  auto outcome = run_worker(*store, std::move(plan), folder, *live, log_path);
  finish_run(store, run_id, *live, outcome);
}

}  // namespace

// Returns as soon as the thread has started, without waiting for the work. Each TRY leaves with
// the error of its step, so the order of the lines decides which message a request with several
// mistakes gets.
std::expected<Json, ApiError> start_run(const std::shared_ptr<RunStore>& store, const Json& request) {
  DevicesStore* devices = store->devices();
  if (!devices) return std::unexpected(refusal(503, "Devices on this computer is not available in this window."));
  if (!has_only_keys(request, {"targetId", "task", "folder", "sandboxId", "timeoutSeconds"})) {
    return std::unexpected(refusal(400, kOnlySupported));
  }
  const Json* target = json_member(request, "targetId");
  if (!target || !target->is_string()) return std::unexpected(refusal(400, "Choose an execution target."));
  const std::string target_id = target->get<std::string>();
  const Task task = TRY(read_task(request));
  const std::int64_t seconds = TRY(read_time_limit(request));
  ResolvedFolder folder = TRY(read_folder(*store, *devices, request));
  // Checked once here for every kind of target, after the folder is resolved and before any
  // placement reaches for a grant, a remote connection or a sandbox.
  if (!is_existing_folder(folder.folder)) return std::unexpected(refusal(409, "That folder is missing."));
  Placement placement = TRY(place_run(*devices, request, target_id, task, folder.folder, seconds));

  const std::string run_id = "run_" + new_uuid_simple().substr(0, 24);
  NewRun row{run_id,           target_id,        placement.target_kind, placement.target_label, placement.boundary,
             placement.sandbox_id, folder.folder, folder.source,         task.agent ? "agent" : "command", task.text,
             placement.program};
  auto live = std::make_shared<LiveRun>();
  // The live entry goes in together with the row and before the thread exists, so a reader or a
  // cancel that comes right after the start finds it. A failure here returns with no thread to
  // stop.
  TRY(insert_run(*store, row, live));
  // The closure below holds its captures as const, so a plan captured directly could only be
  // copied out of it. Through the shared pointer it can be moved, which empties it: the closure
  // may run only once.
  auto plan = std::make_shared<RunPlan>(std::move(placement.plan));
  auto started = start_detached_thread(
      std::string(kDevicesRunThread),
      [store, run_id, live, plan, folder = folder.folder, log = store->log_path(run_id)] {
        run_thread(store, run_id, live, std::move(*plan), folder, log);
      });
  if (!started) {
    // No worker will ever end this run, so a live entry left behind would keep readers waiting and
    // the row would look as if it were going. If marking the row fails too, that error is returned
    // instead of the 503.
    store->remove_live_run(run_id);
    TRY(fail_run(*store, started.error(), run_id));
    return std::unexpected(refusal(503, "The run could not start."));
  }
  // Read back from the store rather than built from the request, so a very short command may
  // already show as ended in the first answer.
  return get_run(*store, run_id);
}

}  // namespace elvast::devices
