/*
 * Each fake takes its answers and refusals from public fields that a test sets, and keeps what
 * chat asked of it in other public fields that the test reads afterwards. The fixture hands the
 * same shared objects to the service it opens, so a change to a fake after opening shows at the
 * service's next call. Agents, jobs, projects and the ChatGPT status live only in these objects,
 * while turns are written as rows through the service's Memory store, where table queries find
 * them. The fakes take no locks of their own, so a test that uses several threads has to order its
 * access to these fields.
 */
#pragma once
// Test stand-ins for chat's neighbours (agents, delivery, turn preparation,
// the ChatGPT connection) and a fixture with a real Memory store and a chat
// service over them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "chat/store/service/chat_service.h"
#include "chat/store/tables/chat_test_fixture.h"
#include "core/ascii_case.h"
#include "core/json_member.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"

namespace elvast::chat {

// A `claude` in the folder that plays the script with the fake built beside
// the test programs. Claude Code's environment is cleared, so the script's
// name travels inside this small launcher. SIGPIPE is ignored as the program
// does at start, so a fake that ended before reading its prompt is an error
// value of the session, never the end of the test.
inline std::filesystem::path fake_claude_playing(const std::filesystem::path& folder,
                                                 const std::vector<std::string>& script) {
  ::signal(SIGPIPE, SIG_IGN);
  // The link leads to the running test program, so the fake is found beside it whatever the
  // working directory is.
  const auto fake = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "fake_claude";
  const auto script_file = folder / "claude.script";
  // This stream is closed when the function returns, so the script is complete before a caller can
  // run the launcher.
  std::ofstream out(script_file);
  for (const auto& line : script) out << line << "\n";
  const auto launcher = folder / "claude";
  // The temporary stream closes at the end of this statement, which matters because Linux refuses
  // to execute a file that is still open for writing. exec puts the fake in the shell's place, so
  // signals and the exit status belong to the fake itself. The single quotes keep paths with
  // spaces whole, but a path must not contain a single quote.
  std::ofstream(launcher) << "#!/bin/sh\nELVAST_FAKE_CLAUDE_SCRIPT='" << script_file.string() << "' exec '"
                          << fake.string() << "' \"$@\"\n";
  ::chmod(launcher.c_str(), 0755);
  return launcher;
}

// Refusals are optional errors: while one is set, its method returns a copy of it on each call,
// until the test resets it.
class FakeAgents final : public ChatAgents {
 public:
  std::map<std::string, AgentRecord> known;
  // An id that is missing from the known agents makes main_agent answer 404, while main_agent_id
  // still returns it.
  std::optional<std::string> main;
  bool list_fails = false;
  std::optional<ApiError> consult_refusal;
  std::vector<std::pair<std::string, Json>> activity;

  // Adding an id again replaces its record. The id is copied, not moved, because it serves as both
  // the map key and the record's own id.
  void add(std::string id, std::string name, Json personality = Json::object()) {
    known[id] = AgentRecord{id, std::move(name), "rev-1", std::nullopt, std::move(personality)};
  }
  std::expected<AgentRecord, ApiError> agent(std::string_view id) override {
    auto found = known.find(std::string(id));
    if (found == known.end()) return std::unexpected(api_error(404, "Agent not found in this local profile."));
    return found->second;
  }
  // The list is in id order, as the map keeps it, not in the order of adding.
  std::expected<std::vector<AgentRecord>, ApiError> agents() override {
    if (list_fails) return std::unexpected(api_error(500, "no list"));
    std::vector<AgentRecord> all;
    for (auto& [id, record] : known) all.push_back(record);
    return all;
  }
  // Having no main agent is a success with an empty value, not an error.
  std::expected<std::optional<AgentRecord>, ApiError> main_agent() override {
    if (!main) return std::nullopt;
    return agent(*main);
  }
  // The self-consultation check comes first, so equal ids give 400 even when a refusal is set.
  // Neither id is looked up among the known agents.
  std::expected<void, ApiError> consult_access(std::string_view sender, std::string_view recipient) override {
    if (sender == recipient) return std::unexpected(api_error(400, "An agent cannot consult itself."));
    if (consult_refusal) return std::unexpected(*consult_refusal);
    return {};
  }
  std::expected<void, ApiError> record_activity(std::string_view agent_id, const Json& entry) override {
    activity.emplace_back(std::string(agent_id), entry);
    return {};
  }
  std::map<std::string, PreparedContext> contexts;  // by agent id; a missing one is prepared empty
  std::optional<ApiError> preparation_refusal;
  std::optional<ApiError> verification_refusal;
  std::map<std::string, std::string> access;  // Memory access by agent id, "write" when missing
  // The generated id goes into the returned copy only. Two calls for an agent whose stored context
  // has no id therefore give two different ids, and a test that needs a fixed one sets it in the
  // stored context.
  std::expected<PreparedContext, ApiError> prepare_context(std::string_view agent_id, std::string_view) override {
    if (preparation_refusal) return std::unexpected(*preparation_refusal);
    auto found = contexts.find(std::string(agent_id));
    PreparedContext context = found == contexts.end() ? PreparedContext{} : found->second;
    if (!context.id) context.id = new_uuid_string();
    return context;
  }
  std::expected<void, ApiError> verify_preparation(std::string_view, const Json&) override {
    if (verification_refusal) return std::unexpected(*verification_refusal);
    return {};
  }
  std::expected<std::string, ApiError> memory_access(std::string_view agent_id) override {
    auto found = access.find(std::string(agent_id));
    return found == access.end() ? std::string("write") : found->second;
  }
  std::expected<std::optional<std::string>, ApiError> main_agent_id() override { return main; }
  std::optional<std::string> builder;
  // An entry lasts until allow_project_work removes it. With a refusal stored for "a",
  // check_work_access("a") fails, and after allow_project_work("a") it succeeds.
  std::map<std::string, ApiError> work_refusals;  // by agent id
  std::vector<std::string> allowed;               // agents given project work
  std::expected<std::optional<AgentRecord>, ApiError> builder_agent() override {
    if (!builder) return std::nullopt;
    return agent(*builder);
  }
  std::expected<void, ApiError> check_work_access(std::string_view agent_id,
                                                  const std::optional<std::string>&) override {
    auto found = work_refusals.find(std::string(agent_id));
    if (found != work_refusals.end()) return std::unexpected(found->second);
    return {};
  }
  // Each call is recorded, also for an agent that had no refusal, so the list can hold an id more
  // than once.
  std::expected<void, ApiError> allow_project_work(std::string_view agent_id) override {
    allowed.emplace_back(agent_id);
    work_refusals.erase(std::string(agent_id));
    return {};
  }
};

// Jobs do not advance by themselves: a state changes when the test edits the map or
// interrupt_orphaned_jobs runs.
class FakeDelivery final : public ChatDelivery {
 public:
  RunnerLiveness runner;
  int runner_starts = 0;
  // The key and the id inside the record are separate, so a test that adds a job sets both.
  // create_job takes an empty id in the record to mean a new job.
  std::map<std::string, DeliveryJob> jobs;  // by job id
  std::map<std::string, std::vector<Json>> events;
  std::map<std::string, Json> projects;  // detail by project id
  std::map<std::string, Json> releases;  // by release id
  // Holds the job ids passed to job_context_json, in call order and with repeats.
  std::vector<std::string> notes_refreshed;

  RunnerLiveness runner_alive() override { return runner; }
  // Only counts the call. The liveness stays as the test set it, so a later wake still sees no
  // live runner and may count another start.
  std::expected<void, ApiError> start_background_runner() override {
    ++runner_starts;
    return {};
  }
  // An unknown job and a job of another project both give 404, and only the message tells them
  // apart.
  std::expected<DeliveryJob, ApiError> get_project_job(std::string_view project, std::string_view job) override {
    auto found = jobs.find(std::string(job));
    if (found == jobs.end()) return std::unexpected(api_error(404, "That job is not on this computer."));
    if (found->second.project_id != project) return std::unexpected(api_error(404, "That job is not in this project."));
    return found->second;
  }
  Json job_json(const DeliveryJob& job, std::int64_t) override {
    return {{"id", job.id}, {"state", job.state}, {"kind", job.kind}, {"name", job.name ? Json(*job.name) : Json()}};
  }
  // Both numbers are ignored, so the whole stored list comes back on every call, and a job without
  // events gives an empty list rather than an error.
  std::expected<std::vector<Json>, ApiError> job_events_after(std::string_view job, std::int64_t,
                                                              std::int64_t) override {
    auto found = events.find(std::string(job));
    if (found == events.end()) return std::vector<Json>{};
    return found->second;
  }
  std::expected<Json, ApiError> job_context_json(std::string_view, std::string_view job) override {
    notes_refreshed.emplace_back(job);
    return Json::object();
  }
  std::expected<std::vector<DeliveryJob>, ApiError> recent_jobs(std::int64_t limit) override {
    std::vector<DeliveryJob> all;
    for (auto& [id, job] : jobs) all.push_back(job);
    // Newest first. The sort is stable, so jobs with equal times keep the map's id order and the
    // result is repeatable. With three jobs and a limit of 2, the oldest is dropped.
    std::stable_sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.updated_at > b.updated_at; });
    if (static_cast<std::int64_t>(all.size()) > limit) all.resize(limit);
    return all;
  }
  std::expected<Json, ApiError> read_project_detail(std::string_view project) override {
    auto found = projects.find(std::string(project));
    if (found == projects.end()) return std::unexpected(api_error(404, "That project is not here."));
    return found->second;
  }
  std::expected<Json, ApiError> read_release_json(std::string_view, std::string_view release) override {
    auto found = releases.find(std::string(release));
    if (found == releases.end()) return std::unexpected(api_error(404, "That release is not here."));
    return found->second;
  }
  std::expected<std::vector<Json>, ApiError> list_projects() override {
    std::vector<Json> all;
    for (auto& [id, detail] : projects) all.push_back(detail);
    return all;
  }
  std::expected<Json, ApiError> list_releases(std::string_view project) override {
    return Json{{"releases", json_member(projects[std::string(project)], "releases")}};
  }

  // Two actions store something else in the second place: "open" stores the release id, and "wait"
  // stores the milliseconds before the job id, so a wait of 250 ms on j1 is ("wait", "250:j1").
  std::vector<std::pair<std::string, std::string>> actions;  // (action, job id)
  std::optional<std::string> grant_blocker;
  std::optional<ApiError> create_failure;
  // Returns at once without sleeping, so a test checks the requested wait from the record instead
  // of spending the time.
  std::expected<void, ApiError> wait_for_job_events(std::string_view job, std::int64_t, std::chrono::milliseconds wait) override {
    actions.emplace_back("wait", std::to_string(wait.count()) + ":" + std::string(job));
    return {};
  }
  // Treats each running or waiting job as orphaned without looking at the liveness field. Queued
  // and finished jobs keep their state.
  std::expected<void, ApiError> interrupt_orphaned_jobs() override {
    for (auto& [id, job] : jobs) {
      if (job.state == "running" || job.state == "waiting-input") job.state = "interrupted";
    }
    return {};
  }
  // Shared by stop, answer and resume. TRY returns the 404 before anything is recorded, so the
  // actions list holds only calls on jobs that exist in the given project. The job's state is left
  // as it was.
  std::expected<Json, ApiError> act(std::string_view action, std::string_view project, std::string_view job) {
    auto found = TRY(get_project_job(project, job));
    actions.emplace_back(action, std::string(job));
    return job_json(found, 0);
  }
  std::expected<Json, ApiError> stop_job(std::string_view project, std::string_view job) override {
    return act("stop", project, job);
  }
  // Recorded as "input", and the answer itself is not kept.
  std::expected<Json, ApiError> answer_job(std::string_view project, std::string_view job, const Json&) override {
    return act("input", project, job);
  }
  std::expected<Json, ApiError> resume_job(std::string_view project, std::string_view job) override {
    return act("resume", project, job);
  }
  std::expected<Json, ApiError> open_release(std::string_view, std::string_view release) override {
    actions.emplace_back("open", std::string(release));
    return Json{{"launch", {{"kind", "site"}, {"url", "http://127.0.0.1:1/"}}}};
  }
  std::function<void()> on_create_job;  // runs as a job is asked for, before it is made
  // The hook runs before the failure check, so it also runs for a job that is then refused, and it
  // can set the failure itself. Asking again with an id that already has a job returns that job
  // unchanged and records no second body.
  std::expected<Json, ApiError> create_job(std::string_view project, const Json& body, std::string_view id) override {
    if (on_create_job) on_create_job();
    if (create_failure) return std::unexpected(*create_failure);
    // Indexing adds a blank record for a new id, which the empty id below recognises. The
    // reference stays valid because map entries do not move.
    auto& job = jobs[std::string(id)];
    if (job.id.empty()) {
      job = DeliveryJob{.id = std::string(id), .project_id = std::string(project), .kind = body.value("kind", "create"),
                        .state = "queued", .updated_at = now_timestamp()};
      if (body.contains("name") && body["name"].is_string()) job.name = body["name"].get<std::string>();
      created.push_back(body);
    }
    return job_json(job, 0);
  }
  // Repeats and failed requests add nothing, so the size counts the jobs create_job made, not its
  // calls.
  std::vector<Json> created;  // bodies of the jobs made
  std::expected<std::vector<DeliveryJob>, ApiError> list_project_jobs(std::string_view project) override {
    std::vector<DeliveryJob> all;
    for (auto& [id, job] : jobs) {
      if (job.project_id == project) all.push_back(job);
    }
    return all;
  }
  std::optional<std::string> project_grant_blocker() override { return grant_blocker; }
  std::filesystem::path projects_work_folder() override { return "/tmp/elvast-fake-work"; }
  // Letter case is ignored for ASCII, so with "V1" listed "v1" is taken. A project whose releases
  // are not a list has no taken names.
  std::expected<bool, ApiError> release_name_taken(std::string_view project, std::string_view name) override {
    const Json& listed = json_member(projects[std::string(project)], "releases");
    if (!listed.is_array()) return false;
    for (const Json& release : listed) {
      if (release.is_object() && equals_ignoring_ascii_case(release.value("name", ""), name)) return true;
    }
    return false;
  }
  // Names are unique apart from ASCII case: after "Shop", "shop" gives 409. A body without a name
  // counts as the empty name, so a second such body conflicts too. The new project starts with an
  // empty release list, which the release methods can read at once.
  std::expected<Json, ApiError> create_project(const Json& body) override {
    const std::string name = body.value("name", "");
    for (auto& [id, detail] : projects) {
      if (equals_ignoring_ascii_case(detail.value("name", ""), name)) {
        return std::unexpected(api_error(409, "You already have a project with this name."));
      }
    }
    const std::string id = new_uuid_string();
    projects[id] = Json{{"id", id}, {"name", name}, {"releases", Json::array()}};
    return projects[id];
  }
};

// Stores turns the way the preparation does, with the state of its kind.
class FakeTurnWork final : public ChatTurnWork {
 public:
  // Filled after the failure check but before the row is written, so a refused preparation is
  // absent and one whose insert failed is present.
  std::vector<TurnPreparation> prepared;
  std::optional<ApiError> prepare_failure;
  std::string blocked_agent;  // turns of this agent are stored blocked
  std::optional<ApiError> start_failure;
  std::vector<std::string> started;
  int dispatched = 0;

  std::expected<ChatTurn, ApiError> prepare_turn(ChatService& service, const TurnPreparation& p) override {
    if (prepare_failure) return std::unexpected(*prepare_failure);
    prepared.push_back(p);
    std::string id = new_uuid_string();
    // A reply starts queued, a consult preparing and any other kind recorded. The blocked agent
    // overrides this for all kinds.
    std::string state = p.kind == "reply" ? "queued" : p.kind == "consult" ? "preparing" : "recorded";
    if (p.agent.id == blocked_agent) state = "blocked";
    Json sources = Json::array();
    for (const auto& s : p.sources) sources.push_back(s.to_json());
    Json manifest = {{"sources", sources}};
    std::string now = now_timestamp();
    // The row gets a fresh reply message id although no such message is written here. Prompt and
    // system are fixed words, and the one time is bound to both the created and updated columns
    // through ?11. A database error leaves the lambda as a 500 with its message.
    auto stored = service.memory().write([&](DbConnection& c) -> std::expected<void, ApiError> {
      auto done = c.execute(
          "INSERT INTO chat_turns(id, account_id, conversation_id, kind, agent_id, agent_name, state, "
          "request_message_id, reply_message_id, manifest, prompt, system, created_at, updated_at) "
          "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'prompt', 'system', ?11, ?11)",
          id, service.account_id, p.conversation_id, p.kind, p.agent.id, p.agent.name, state, p.request_message_id,
          new_uuid_string(), manifest.dump(), now);
      if (!done) return std::unexpected(api_error(500, done.error().message));
      return {};
    });
    if (!stored) return std::unexpected(stored.error());
    // Reads the row back once the write has returned, so the caller gets the turn as the table
    // holds it.
    return find_turn_locked(service.store, id);
  }
  void dispatch_proposed_work(ChatService&, std::string_view) override { ++dispatched; }
  std::function<void(const ChatJob&)> on_start;  // e.g. makes the delivery job
  // The link is recorded and the hook run before the failure is returned, so a test can set up a
  // job that exists although its start reported an error.
  std::expected<void, ApiError> start_requested_job(ChatService&, const ChatJob& link) override {
    started.push_back(link.job_id);
    if (on_start) on_start(link);
    if (start_failure) return std::unexpected(*start_failure);
    return {};
  }
};

class FakeChatgpt final : public ChatgptAccess {
 public:
  // Starts as an error, so ChatGPT does not count as signed in until a test sets a status.
  std::expected<Json, ApiError> status = std::unexpected(api_error(503, "unreadable"));
  std::expected<Json, ApiError> model_list = Json::array();
  // The sign-in actions return the status without running this hook.
  std::function<void()> on_status;  // runs inside every status read
  std::expected<Json, ApiError> provider_status() override {
    if (on_status) on_status();
    return status;
  }
  std::expected<Json, ApiError> models() override { return model_list; }
  std::vector<std::string> actions;
  // A missing account is recorded as "connect:" with nothing after the colon. The sign-in actions
  // do not change the status, so a test that expects a new one sets it itself.
  std::expected<Json, ApiError> start_signin(const std::optional<std::string>& account) override {
    actions.push_back("connect:" + account.value_or(""));
    return status;
  }
  std::expected<Json, ApiError> cancel_signin() override {
    actions.push_back("cancel");
    return status;
  }
  std::expected<Json, ApiError> select_account(const std::string& account) override {
    actions.push_back("select:" + account);
    return status;
  }
  std::expected<Json, ApiError> sign_out(const std::optional<std::string>& account) override {
    actions.push_back("disconnect:" + account.value_or(""));
    return status;
  }
  std::expected<Json, ApiError> completion = Json{{"text", "OK"}, {"usage", nullptr}};
  // Only the model name is recorded, not the instructions or the text.
  std::expected<Json, ApiError> complete_text(const std::string& model, const std::string&,
                                              const std::string&) override {
    actions.push_back("complete:" + model);
    return completion;
  }
};

class ChatServiceTest : public ChatTablesTest {
 protected:
  // The base set-up goes first because open_service uses the inherited data folder and store.
  void SetUp() override {
    ChatTablesTest::SetUp();
    open_service(true);
  }
  // Can be called again within a test: the new service has the same store, fakes and clock, but an
  // empty Claude Code lookup and automatic runner start switched on again.
  void open_service(bool with_delivery) {
    ChatServiceParts parts;
    parts.agents = agents_;
    if (with_delivery) parts.delivery = delivery_;
    parts.turn_work = work_;
    parts.chatgpt = chatgpt_;
    // Reads the field at the time of the lookup, whatever the name asked for. The service keeps
    // its last answer for 60 seconds, so a test that changes the field after a lookup also
    // advances the clock.
    parts.find_program = [this](std::string_view) { return claude_; };
    parts.clock = &clock_;
    auto opened = open_chat_service(data_.path(), chat_.memory, "me", std::move(parts));
    // A failure here leaves only this helper. A test that called it would go on with the earlier
    // service.
    ASSERT_TRUE(opened) << opened.error().message;
    service_ = *opened;
  }

  std::shared_ptr<FakeAgents> agents_ = std::make_shared<FakeAgents>();
  std::shared_ptr<FakeDelivery> delivery_ = std::make_shared<FakeDelivery>();
  std::shared_ptr<FakeTurnWork> work_ = std::make_shared<FakeTurnWork>();
  std::shared_ptr<FakeChatgpt> chatgpt_ = std::make_shared<FakeChatgpt>();
  std::optional<std::filesystem::path> claude_;
  ManualClock clock_;
  // Declared last and so destroyed first, while the clock it points to and the fakes still exist.
  std::shared_ptr<ChatService> service_;
};

}  // namespace elvast::chat
