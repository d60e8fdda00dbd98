/*
 * Takes one job from its first checks to its outcome. begin_run prepares the contribution, the
 * folders, the data branch and the Claude Code session. run_pass then gives the agent one turn,
 * captures, packages and verifies the result, and on a failure the agent can mend sends a repair
 * message and asks for another pass. A verified pass goes to register_release, which compares the
 * folder with what was verified before recording it. The steps share one Run and read what earlier
 * ones left there, so their order matters; a step that ends the run returns a JobOutcome.
 */
#include "delivery/runner/job_driver.h"

#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/atomic_file.h"
#include "core/json_member.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "corvana/releases/delivery/delivery_releases.h"
#include "corvana/releases/records/artifact_manifest.h"
#include "corvana/store/contributions.h"
#include "delivery/runner/job_contribution.h"
#include "delivery/runner/job_prompts.h"
#include "delivery/runner/job_turn.h"
#include "delivery/runner/runner_helpers.h"
#include "delivery/runtime/release_verification.h"
#include "delivery/store/job_folders.h"
#include "delivery/store/job_progress.h"
#include "devices/claude/claude_environment.h"
#include "devices/claude/claude_wall.h"
#include "devices/claude/job_access.h"
#include "devices/claude/job_claude_state.h"
#include "memory/app_data/app_branches.h"

namespace elvast::delivery {
namespace {

const std::string kWorking = fmt::format("{} is working in the folder.", kAgentName);

// What the run carries from its start to its end.
struct Run {
  // The context and the job are borrowed, so both must outlive the run.
  const JobContext& context;
  const Job& job;
  JobContribution contribution;
  // The application data this run verifies against and later registers with the release.
  std::string data_branch_id;
  // Empty until start_session succeeds and again once the session is dropped; agent_turn and
  // repair use it without a check.
  std::optional<ClaudeSession> session;
  TurnState turn;
  Clock::Instant started;
  // Repair rounds of all kinds share this count, and nothing resets it within a run.
  unsigned rounds = 0;
  // The source captured in the latest pass. Each pass overwrites it, and register_release compares
  // the contribution's tip with it.
  std::string tip;
  ReleaseManifest manifest;
  // What the latest packaging gave; packaging the same folder again before registration must give
  // the same id.
  std::string artifact_id;
  corvana::PackageManifest package;
  // Set only when verification passed, and registered with the release as it stands.
  Json verification;

  DeliveryStore& store() const { return *context.store; }
  void event(std::string_view kind, const Json& data) const { record_job_event(store(), job.id, kind, data); }
  void phase(std::string_view name, std::string_view message) const { set_job_phase(store(), job.id, name, message); }
  void step(std::string_view text) const { set_job_step(store(), job.id, text); }
};

// ---- the start of a run ----

std::expected<std::string, ApiError> make_release_branch(const Run& run, std::optional<Json>& base_release) {
  const std::string name = run.job.name.value_or("Release data");
  // A job without bases gets a new branch, and base_release stays empty.
  if (run.job.bases.empty()) {
    return memory::create_release_branch(*run.context.memory, run.job.project_id, name);
  }
  // Only the first base lends its data: a job combining releases A and B works on a copy of A's
  // branch. The release goes back to the caller through base_release because a variation's first
  // prompt names it.
  base_release = TRY(run.context.release_storage->read_release_json(run.job.project_id, run.job.bases.front()));
  if (!base_release->contains("dataBranchId") || !(*base_release)["dataBranchId"].is_string()) {
    return std::unexpected(api_error(409, "The selected release has no application data branch."));
  }
  return run.context.app_data->copy_branch_for_release((*base_release)["dataBranchId"].get<std::string>(), name, "release");
}

// The project's notes as the agent is given them: none unless the asking
// agent may read Memory, and none (said in an event) when they cannot be read.
std::optional<Json> launch_notes(const Run& run, const std::string& memory_access) {
  if (!run.context.notes) return std::nullopt;
  auto notes = job_project_notes(*run.context.notes, run.job.project_id, memory_access);
  if (notes) return *notes;
  run.event("note", Json{{"text", fmt::format("The project's notes could not be read from Memory ({}); the job runs "
                                              "without them.",
                                              notes.error().message)}});
  return std::nullopt;
}

// A record of what the agent is launched with, which begin_run stores as an event and in the job's
// activity. The sizes are those of the notes before job_system_prompt cuts them: 13,000 characters
// of instructions are recorded as 13000 although 12,288 reach the agent.
Json launch_context(const std::string& memory_access, const std::optional<Json>& notes) {
  // The setting sources and the strict MCP flag are written here by hand and repeat the extra
  // arguments in start_session, so the two places have to change together.
  Json context{{"pageId", nullptr},
               {"revisions", Json::array()},
               {"instructionCharacters", 0},
               {"factCharacters", 0},
               {"memoryAccess", memory_access},
               {"at", now_timestamp()},
               {"settingSources", ""},
               {"strictMcp", true},
               {"memoryFiles", "Claude Code may read its own home memory file (~/.claude/CLAUDE.md); Elvast cannot "
                               "switch that off and supplies nothing from it."}};
  if (notes) {
    context["pageId"] = json_member(*notes, "pageId");
    context["pageRevision"] = json_member(*notes, "pageRevision");
    // Anything but an array leaves the empty list from above, so the member is an array in every
    // record.
    if (json_member(*notes, "revisions").is_array()) context["revisions"] = (*notes)["revisions"];
    context["instructionCharacters"] = char_count(text_member_or(*notes, "instructions"));
    context["factCharacters"] = char_count(text_member_or(*notes, "facts"));
  }
  return context;
}

std::string notes_system_prompt(const std::optional<Json>& notes) {
  if (!notes) return job_system_prompt("", "");
  return job_system_prompt(text_member_or(*notes, "instructions"), text_member_or(*notes, "facts"));
}

// Returns nothing once the session runs. A contract file or state folder that cannot be made fails
// the job, while a launch that fails blocks it with a classified reason.
std::optional<JobOutcome> start_session(Run& run, const std::filesystem::path& program,
                                        const std::filesystem::path& scratch, const std::string& prompt,
                                        const std::string& system_prompt) {
  // The job id in the name keeps jobs that share the delivery folder apart; a later run of the
  // same job replaces its own file.
  const std::filesystem::path contract = run.context.delivery_folder / fmt::format("contract-{}.md", run.job.id);
  if (auto written = write_file_atomically(contract, system_prompt); !written) {
    return JobFailed{fmt::format("The runtime contract could not be written ({}).", written.error().message)};
  }
  ClaudeLaunch launch;
  launch.program = program;
  launch.folder = run.contribution.folder;
  launch.extra_arguments = {"--setting-sources", "", "--strict-mcp-config"};
  // A session id alone is not enough: the contribution must also say that its folder can be
  // continued. The choice is made before the state folder is prepared, because that step is given
  // the session to resume.
  if (run.contribution.resume_session && run.job.session_id) launch.resume = *run.job.session_id;
  launch.model = run.job.model;
  launch.effort = run.job.effort;
  launch.system_prompt_file = contract;
  launch.max_turns = kJobMaxTurns;
  EnvironmentPairs environment = claude_child_environment();
  const ConfinementSupport& support = confinement_support();
  if (support.kind) {
    const std::filesystem::path state = job_claude_state_folder(run.context.delivery_folder, run.job.id);
    if (auto prepared = prepare_job_claude_state(state, person_claude_state(environment), launch.resume); !prepared) {
      return JobFailed{fmt::format("Claude Code's folder for this job could not be made ({}).", prepared.error().message)};
    }
    // The wall takes the access folders as they stand now, so begin_run has to add the scratch and
    // contribution folders before calling this.
    launch.wall = ClaudeWall{*support.kind, run.turn.access.folders, scratch, state};
  } else {
    // Without confinement on this computer the job still runs; the turns are told that no wall
    // holds the agent, and an event shows the reason beside the job.
    run.turn.held_by_wall = false;
    run.event("note", Json{{"text", support.sentence}});
  }
  // Programs differ in which of these variables they read, so all three name the scratch folder,
  // as the contract in the system prompt promises.
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) environment.emplace_back(name, scratch.string());
  environment.emplace_back("HOST", "127.0.0.1");
  auto started = start_claude_code(launch, prompt, environment);
  // Only a launch that tried to resume gets a second attempt. The new session receives the same
  // prompt, which works because resume_prompt repeats the whole request.
  if (!started && launch.resume) {
    run.event("note", Json{{"text", fmt::format("The earlier session could not be continued ({}); starting a new one "
                                                "in the same folder.",
                                                started.error().message)}});
    launch.resume.reset();
    started = start_claude_code(launch, prompt, environment);
  }
  if (!started) return JobBlocked{classify_claude_failure("start", started.error().message)};
  run.session.emplace(std::move(*started));
  // Taken after the launch, so the time spent on preparation is not part of what run_job_turn
  // measures from.
  run.started = run.context.clock->now();
  return std::nullopt;
}

// The grant and the program are checked first, so a job blocked for either reason has made no
// contribution, scratch folder or data branch. Everything the session is launched with must be in
// place before the last line.
std::optional<JobOutcome> begin_run(Run& run) {
  const Job& job = run.job;
  if (job.policy.is_null()) {
    return JobBlocked{{"grant-required", "This job has no grant to run under.",
                       "Grant the project folders in Devices with Claude Code allowed, then resume the job."}};
  }
  // This replaces the whole access value, so the folders added below must come after it.
  run.turn.access = parse_job_access(job.policy);
  const auto program = job_claude_program(run.context.find_program, job);
  if (!program) {
    return JobBlocked{{"claude-missing", "Claude Code was not found on this computer.",
                       "Install Claude Code, sign it in from a terminal, then resume the job."}};
  }
  auto prepared = prepare_job_contribution(run.context, job);
  if (auto* failure = std::get_if<PreparationFailure>(&prepared)) return JobFailed{failure->message};
  run.contribution = std::get<JobContribution>(std::move(prepared));
  // A stop asked for during the preparation ends the run before a data branch or a session is
  // made.
  if (check_stop_request(run.store(), job.id)) return JobCanceled{};
  const std::filesystem::path scratch = job_scratch_folder(run.context.delivery_folder, job.id);
  std::error_code error;
  // An existing folder is not an error here, so a resumed job finds its scratch folder again.
  std::filesystem::create_directories(scratch, error);
  if (error) return JobFailed{fmt::format("The job's scratch folder could not be made ({}).", error.message())};
  // With granted folders A and B the list becomes scratch, A, B, contribution.
  run.turn.access.folders.insert(run.turn.access.folders.begin(), scratch);
  run.turn.access.folders.push_back(run.contribution.folder);
  run.turn.access.scratch = scratch;
  ignore_failure(set_job_activity(run.store(), job.id,
                                  Json{{"folder", run.contribution.folder.string()}, {"scratch", scratch.string()}}),
                 "the folders are shown beside the job; the job's own run knows them");
  run.phase("agent", kWorking);
  std::optional<Json> base_release;
  auto branch = make_release_branch(run, base_release);
  if (!branch) return JobFailed{branch.error().message};
  run.data_branch_id = *branch;
  // The same test decides in start_session whether to resume; the two must agree, or a continued
  // session would be given the first turn's prompt.
  const std::string prompt = run.contribution.resume_session && job.session_id
                                 ? resume_prompt(job)
                                 : first_turn_prompt(job, base_release, run.contribution.conflicts);
  const std::string memory_access = asking_agent_memory_access(run.context, job.id);
  const std::optional<Json> notes = launch_notes(run, memory_access);
  const Json context = launch_context(memory_access, notes);
  run.event("context", context);
  ignore_failure(set_job_activity(run.store(), job.id, Json{{"launchContext", context}}),
                 "the context event holds the launch context too");
  return start_session(run, *program, scratch, prompt, notes_system_prompt(notes));
}

// ---- the loop ----

enum class RepairKind { package, verification, checks };

// Counts a repair round and sends the agent its turn; an outcome ends the run.
std::optional<JobOutcome> repair(Run& run, RepairKind kind, const std::string& message, const Json& verification = {}) {
  // The count rises before the test. With a limit of 3, the first three failures of a run each
  // send a message and the fourth ends it, so one packaging failure and two failed verifications
  // already use up every round.
  ++run.rounds;
  // Only the checks kind passes a verification. For the others it is the null default, on which
  // value() would throw, so it is read only here.
  const std::vector<std::string> lines = kind == RepairKind::checks ? failed_check_lines(verification.value("checks", Json()))
                                                                    : std::vector<std::string>();
  const std::string joined = fmt::format("{}", fmt::join(lines, "\n"));
  if (run.rounds > kRepairRoundLimit) {
    // Each kind returns, so the code below runs only while rounds remain.
    switch (kind) {
      case RepairKind::package:
        return JobFailed{fmt::format("The folder could not be packaged after {} attempts: {}", kRepairRoundLimit, message)};
      case RepairKind::verification: return JobFailed{"Verification could not run: " + message};
      case RepairKind::checks:
        return JobFailed{fmt::format("Verification failed after {} fix rounds. Failing checks:\n{}", kRepairRoundLimit, joined)};
    }
  }
  std::string text;
  if (kind == RepairKind::package) {
    run.event("check", Json{{"name", "package"}, {"passed", false}, {"detail", message}});
    run.phase("fix", fmt::format("Packaging failed; asking {} to fix it (round {} of {}).", kAgentName, run.rounds,
                                 kRepairRoundLimit));
    text = "Elvast could not package the release: " + message + "\nFix this, then stop.";
  } else if (kind == RepairKind::verification) {
    run.event("check", Json{{"name", "verification"}, {"passed", false}, {"detail", message}});
    run.phase("fix", fmt::format("Verification could not run; asking {} to fix it (round {} of {}).", kAgentName,
                                 run.rounds, kRepairRoundLimit));
    text = "Elvast could not run the verification of the packaged release: " + message +
           "\nMake sure index.html loads and the checks under elvast/checks/ finish, then stop.";
  } else {
    // No check event is recorded in this branch, since run_pass has already recorded one for each
    // check.
    run.phase("fix", fmt::format("{} check(s) failed; asking {} to fix them (round {} of {}).", lines.size(), kAgentName,
                                 run.rounds, kRepairRoundLimit));
    // A stop asked for while the browser ran ends the job here instead of starting another turn.
    if (check_stop_request(run.store(), run.job.id)) return JobCanceled{};
    const std::string browser = text_member_or(verification, "browser");
    text = fmt::format("Elvast packaged the folder and verified it in a real browser ({}). These checks failed:\n{}\n\n"
                       "Fix the application or the checks so that every check passes and proves the requested "
                       "behaviour, then stop.",
                       browser.empty() ? "browser" : browser, joined);
  }
  // This only sends the message. The caller returns Pass::again, and the agent's answer is read by
  // agent_turn in the next pass.
  if (auto sent = send_claude_user_message(*run.session, text); !sent) return JobFailed{sent.error().message};
  return std::nullopt;
}

// One turn of the agent; an outcome ends the run.
std::optional<JobOutcome> agent_turn(Run& run) {
  TurnContext turns{run.store(), run.context.coordinator, run.context.clock};
  auto outcome = run_job_turn(turns, run.job, *run.session, run.turn, run.started);
  if (!outcome) return JobFailed{outcome.error()};
  if (auto* failed = std::get_if<TurnFailed>(&*outcome)) {
    // The process is killed at once because no further turn will use this session.
    kill_claude_process(*run.session);
    return JobBlocked{failed->failure};
  }
  if (std::holds_alternative<TurnStopped>(*outcome)) return JobCanceled{};
  run.event("summary", Json{{"text", std::get<TurnFinished>(*outcome).text}});
  return std::nullopt;
}

// Used for verification and again before registration. Both calls take the root and entry from
// run.manifest, so a different id means different output and not different settings.
std::expected<std::pair<std::string, corvana::PackageManifest>, ApiError> package_folder(const Run& run) {
  return corvana::package_release_folder(*run.context.releases, run.contribution.folder, run.manifest.root,
                                         run.manifest.entry);
}

// What one pass gives: an end of the run, another pass, or a verified release.
enum class Pass { again, verified };

std::variant<JobOutcome, Pass> run_pass(Run& run) {
  if (auto ended = agent_turn(run)) return *ended;
  if (check_stop_request(run.store(), run.job.id)) return JobCanceled{};
  // Capturing comes before packaging, so that the tip stands for the source the package was made
  // from; register_release relies on that pairing.
  auto tip = capture_release_candidate(*run.context.corvana, run.job.project_id, run.contribution.id);
  if (!tip) return JobFailed{tip.error().message};
  run.tip = *tip;
  run.phase("package", "Packaging the folder.");
  run.step("Packaging the folder");
  // Read anew in each pass, since the agent may have changed it during its turn.
  run.manifest = read_release_manifest(run.contribution.folder);
  auto packaged = package_folder(run);
  if (!packaged) {
    const ApiError& error = packaged.error();
    // Only statuses 409 and 413 are put to the agent as something to fix; any other ends the job
    // without using a repair round.
    if (error.status != 409 && error.status != 413) return JobFailed{"Packaging failed: " + error.message};
    if (auto ended = repair(run, RepairKind::package, error.message)) return *ended;
    return Pass::again;
  }
  run.artifact_id = packaged->first;
  run.package = packaged->second;
  run.event("artifact", Json{{"artifactId", run.artifact_id},
                             {"files", run.package.files.size()},
                             {"bytes", corvana::total_artifact_bytes(run.package)},
                             {"newBlobs", nullptr}});
  run.phase("verify", "Verifying the packaged release in a browser.");
  run.step("Running the release's checks in a browser");
  VerificationInput input;
  input.release_storage = run.context.release_storage;
  input.app_data = run.context.app_data;
  input.files = PackagedFiles{run.package.entry, run.package.files};
  input.source_branch_id = run.data_branch_id;
  input.profile_folder = run.context.delivery_folder / "verify-profile";
  // The callback holds a plain pointer to the store, which the context keeps alive throughout the
  // verification, and its own copy of the job id.
  DeliveryStore* store = run.context.store.get();
  const std::string job_id = run.job.id;
  input.stop_requested = [store, job_id] { return check_stop_request(*store, job_id); };
  input.environment = claude_child_environment();
  input.browsers = run.context.verification_browsers;
  auto verified = verify_release_in_browser(input);
  if (!verified) {
    const ApiError& error = verified.error();
    // Two statuses never reach the agent: 499 is taken as a stop, and 503 as a missing browser,
    // which only the person can install. The rest cost a repair round.
    if (error.status == 499) return JobCanceled{};
    if (error.status == 503) {
      return JobBlocked{{"browser-missing", error.message, "Install Chromium (the chromium package) or Google Chrome, then resume the job."}};
    }
    if (auto ended = repair(run, RepairKind::verification, error.message)) return *ended;
    return Pass::again;
  }
  // A missing or malformed list becomes an empty array, so the loop and the count below need no
  // further tests.
  const Json checks = verified->contains("checks") && (*verified)["checks"].is_array() ? (*verified)["checks"] : Json::array();
  for (const Json& check : checks) run.event("check", check);
  run.step(fmt::format("Verification: {} of {} checks passed", count_passed_checks(checks), checks.size()));
  // The overall status decides, not the count above. A result without a status compares as null
  // and goes to repair like a failed one.
  if (verified->value("status", Json()) == "passed") {
    run.verification = *verified;
    return Pass::verified;
  }
  if (auto ended = repair(run, RepairKind::checks, "", *verified)) return *ended;
  return Pass::again;
}

// ---- registration ----

JobOutcome register_release(Run& run) {
  // The session is given up before the comparisons below, so no further turn can be sent to the
  // agent while they are made.
  close_claude_stdin(*run.session);
  run.session.reset();
  run.phase("register", "Recording the release.");
  run.step("Recording the release");
  auto name = unique_release_name(*run.context.corvana, run.job);
  if (!name) return JobFailed{name.error().message};
  if (check_stop_request(run.store(), run.job.id)) return JobCanceled{};
  // What is registered must be what was verified: the source has not moved
  // and the folder still packages to the same files.
  auto status = corvana::contribution_status(*run.context.corvana, run.job.project_id, run.contribution.id);
  if (!status) return JobFailed{status.error().message};
  const Json uncaptured = status->value("uncaptured", Json());
  // Anything unclear counts as a change: a missing tip, an uncaptured member that is no object, or
  // one without a count. The is_object test must stand before value(), which throws on other
  // types.
  const bool unchanged = text_member_or(*status, "tip") == run.tip && uncaptured.is_object() &&
                         uncaptured.value("count", Json()) == 0;
  if (!unchanged) return JobFailed{"The source changed during verification. Resume to capture and verify the current work."};
  auto again = package_folder(run);
  if (!again) return JobFailed{again.error().message};
  // The source check above can miss files that are packaged but not captured as source, so the
  // packaged output is compared as well.
  if (again->first != run.artifact_id) {
    return JobFailed{"The output changed during verification. Resume to verify the current output."};
  }
  // The last point where a stop is honoured; after the next call the release exists.
  if (check_stop_request(run.store(), run.job.id)) return JobCanceled{};
  // The values are matched by position, so their order has to follow the fields of
  // ReleaseRegistration.
  corvana::ReleaseRegistration registration{run.job.project_id, *name,          run.job.bases,      run.tip,
                                            run.artifact_id,    run.verification, run.data_branch_id};
  auto release = corvana::register_verified_release(*run.context.releases, registration);
  if (!release) return JobFailed{"The release could not be registered: " + release.error().message};
  const std::string release_id = text_member_or(*release, "id");
  // The release exists: a job row that cannot say so still ends released.
  log_unsaved(run.context.delivery_folder, run.job.id, "release",
              mark_job_released(run.store(), run.job.id, release_id, *name));
  runner_log_line(run.context.delivery_folder,
                  fmt::format("job {} released {} \u201c{}\u201d", run.job.id, release_id, *name));
  return JobReleased{};
}

JobOutcome drive_run(Run& run) {
  if (auto ended = begin_run(run)) return *ended;
  // The loop ends because each Pass::again follows a repair that counted a round: with a limit of
  // 3 there are at most four passes.
  while (true) {
    auto pass = run_pass(run);
    if (auto* ended = std::get_if<JobOutcome>(&pass)) return *ended;
    if (std::get<Pass>(pass) == Pass::verified) return register_release(run);
  }
}

}  // namespace

JobOutcome run_job(const JobContext& context, const Job& job) {
  // Filled by position, so a field added to Run or moved within it needs the same change here.
  Run run{context, job, {}, {}, std::nullopt, {}, {}, 0, {}, {}, {}, {}, {}};
  JobOutcome outcome = drive_run(run);
  // Claude Code may have refreshed the sign-in it was given, which ends the
  // person's: once its processes are gone, theirs is brought up to date.
  run.session.reset();
  hand_back_refreshed_sign_in(job_claude_state_folder(context.delivery_folder, job.id),
                              person_claude_state(claude_child_environment()));
  return outcome;
}

}  // namespace elvast::delivery
