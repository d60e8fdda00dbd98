#include "delivery/runner/delivery_runner.h"

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/json_file.h"
#include "core/local_profile.h"
#include "core/temp_folder.h"
#include "core/test_programs.h"
#include "core/test_support.h"
#include "corvana/api/routes/corvana_services.h"
#include "corvana/api/routes/corvana_window.h"
#include "corvana/store/store_test_fixture.h"
#include "delivery/runtime/test_http.h"
#include "delivery/service/corvana_delivery.h"
#include "delivery/service/delivery_service.h"
#include "delivery/service/runner_start.h"
#include "delivery/sources/release_sources_adapters.h"
#include "delivery/store/job_events.h"
#include "delivery/store/job_progress.h"
#include "delivery/store/runner_presence.h"
#include "delivery/runner/job_thread.h"
#include "memory/project_notes/notes_model.h"
#include "memory/project_notes/notes_reading.h"
#include "memory/store/memory_store.h"
#include "platform/confinement.h"
#include "platform/lock_file.h"

namespace elvast::delivery {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string json_text(std::string_view text) { return Json(text).dump(); }

const std::string kInit =
    R"(out {"type":"system","subtype":"init","session_id":"s1","model":"m","permissionMode":"default","tools":[]})";
std::string result_line(std::string_view text) {
  return R"(out {"type":"result","subtype":"success","is_error":false,"result":)" + json_text(text) +
         R"(,"session_id":"s1","total_cost_usd":0.01,"num_turns":1})";
}
const std::string kPage = "write index.html " +
                          json_text("<!doctype html><html><body><h1 id=\"title\">Hello</h1></body></html>");
std::string check_for(std::string_view title) {
  return "write elvast/checks/title.js " +
         json_text("export default async (t) => { t.expect(t.text('#title') === '" + std::string(title) +
                "', 'the title says " + std::string(title) + "'); }");
}

// The Corvana side of a person's computer (a project, a grant over the work
// folder, Memory) and a runner started in this process as the windowed
// process would start it, with Claude Code played by the fake.
class DeliveryRunnerTest : public corvana::testing::StoreTest {
 protected:
  void SetUp() override {
    // A stand-in Claude Code that ends before taking its input makes a write
    // error, as in the program, which ignores the signal of a closed pipe.
    std::signal(SIGPIPE, SIG_IGN);
    fs::create_directories(claude_state());
    ::setenv("CLAUDE_CONFIG_DIR", claude_state().c_str(), 1);
    profile_ = load_local_profile(folder_ / "desktop").value();
    corvana::testing::StoreTest::SetUp();
    project_ = make_project("Timer")["id"].get<std::string>();
    memory_ = memory::open_memory_store(folder_ / "memory", profile_.id).value();
    write_claude({kInit, result_line("Nothing to do."), "read-to-eof /dev/null"});
    DeliveryServices services;
    services.corvana = store_;
    services.release_storage = corvana_release_storage(store_);
    services.app_data = memory_app_data(memory_);
    services.grant_lookup = [this](const fs::path&) -> std::optional<FolderGrant> {
      return FolderGrant{root() / "work", {"claude"}};
    };
    services.find_program = [this](std::string_view) -> std::optional<fs::path> { return folder_ / "bin" / "claude"; };
    services.runner.own_program = [] { return fs::path("/proc/self/exe"); };
    services.runner.spawn = [this](const RunnerLaunch& launch) -> std::expected<void, std::string> {
      if (separate_runner_) return start_program_runner();
      if (runner_.joinable()) runner_.join();
      runner_ = std::thread([this, data = launch.data_folder] { runner_code_ = run_delivery_runner(data, options_); });
      return {};
    };
    delivery_ = open_delivery(folder_.path(), std::move(services)).value();
    corvana_ = corvana_delivery(delivery_);
  }

  void TearDown() override {
    if (runner_.joinable()) runner_.join();
    ::unsetenv("CLAUDE_CONFIG_DIR");
  }

  // The program's own runner in a process of its own, started as the
  // windowed process starts it.
  std::expected<void, std::string> start_program_runner() {
    return spawn_runner_process(RunnerLaunch{elvast::testing::built_program("elvast"), folder_.path(),
                                             folder_ / "delivery" / "runner.log"});
  }

  // `claude` on the job's lookup: the fake, playing these script lines.
  // The job's Claude Code runs in a wall that shows it its installation and
  // lets it write its job's folders, so the fake and its script live beside
  // the `claude` the job finds, and the files it writes for the checks go in
  // the granted work folder (`shared()`).
  void write_claude(const std::vector<std::string>& lines) {
    fs::create_directories(folder_ / "bin");
    std::ofstream script(folder_ / "bin" / "script");
    for (const auto& line : lines) script << line << "\n";
    fs::copy_file(elvast::testing::built_program("fake_claude"), folder_ / "bin" / "fake_claude",
                  fs::copy_options::overwrite_existing);
    std::ofstream(folder_ / "bin" / "claude")
        << "#!/bin/sh\nELVAST_FAKE_CLAUDE_SCRIPT='" << (folder_ / "bin" / "script").string() << "' exec '"
        << (folder_ / "bin" / "fake_claude").string() << "' \"$@\"\n";
    ::chmod((folder_ / "bin" / "claude").c_str(), 0755);
  }

  // The person's own Claude Code state (CLAUDE_CONFIG_DIR), which the job's
  // wall keeps out of reach.
  fs::path claude_state() const { return folder_ / "claude-state"; }
  // Where the fake leaves what the checks read: the work folder granted to jobs.
  fs::path shared() const { return root() / "work"; }

  std::string create_job(std::string_view prompt) {
    auto job = corvana_->create_job(project_, Json{{"kind", "create"}, {"prompt", prompt}});
    EXPECT_TRUE(job) << job.error().message;
    return job ? (*job)["id"].get<std::string>() : std::string();
  }

  // A request of a Corvana tab, answered as the corvana scheme answers it.
  Json ask(std::string method, const std::string& rest, const std::optional<Json>& body = std::nullopt) {
    CorvanaServices services;
    services.session = corvana_session(profile_.id, profile_.display_name);
    services.store = store_;
    services.delivery = corvana_;
    shell::SchemeRequest request;
    request.method = std::move(method);
    request.url = "http://corvana.localhost/elvast/api/corvana/projects/" + project_ + rest;
    if (body) {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = body->dump();
    }
    const HttpResponse response = corvana::serve_corvana_request(services, request);
    Json answer = Json::parse(response.body, nullptr, false);
    if (response.status >= 300) ADD_FAILURE() << response.status << " " << response.body;
    return answer;
  }

  Job job(const std::string& id) { return get_job(*delivery_->store, id).value(); }

  bool ends(const std::string& id, std::chrono::seconds limit = std::chrono::seconds(90)) {
    return elvast::testing::eventually(
        [&] {
          const std::string state = job(id).state;
          return state != kJobQueued && state != kJobRunning && state != "waiting-input";
        },
        limit);
  }

  std::vector<Json> events(const std::string& id, std::string_view kind) {
    std::vector<Json> found;
    const auto read = job_events_after(*delivery_->store, id, 0, 1000);
    for (const Json& event : read->events) {
      if (event["kind"] == kind) found.push_back(event["data"]);
    }
    return found;
  }

  LocalProfile profile_;
  std::string project_;
  std::shared_ptr<memory::MemoryStore> memory_;
  std::shared_ptr<Delivery> delivery_;
  std::shared_ptr<corvana::CorvanaDelivery> corvana_;
  RunnerOptions options_{std::chrono::milliseconds(300), std::chrono::milliseconds(50), std::chrono::milliseconds(200),
                         std::chrono::milliseconds(200), {}};
  std::thread runner_;
  int runner_code_ = -1;
  bool separate_runner_ = false;  // jobs start the program's runner process instead of a thread here
};

bool have_browser() { return fs::exists("/usr/bin/chromium"); }

TEST_F(DeliveryRunnerTest, AJobIsBuiltVerifiedReleasedAndItsReleaseServedUntilClosed) {
  if (!have_browser()) GTEST_SKIP() << "no browser on this computer";
  write_claude({kInit, kPage, check_for("Hello"), result_line("A page that greets."), "read-to-eof /dev/null"});
  // "Create an app" from the Corvana tab.
  const std::string id = ask("POST", "/jobs", Json{{"kind", "create"}, {"prompt", "A page that says hello."}})["id"];
  ASSERT_TRUE(ends(id)) << job(id).message;
  const Job done = job(id);
  ASSERT_EQ(done.state, kJobReleased) << done.message << "\n" << read_text(folder_ / "delivery" / "runner.log");
  EXPECT_EQ(done.message, "Release \u201cRelease 1\u201d is ready.");
  ASSERT_TRUE(done.release_id);
  EXPECT_EQ(events(id, "summary").at(0)["text"], "A page that greets.");
  EXPECT_EQ(done.usage["costUsd"], 0.01);

  // The job is in its project's notes (written just after its end), and its
  // events say where.
  ASSERT_TRUE(elvast::testing::eventually([&] { return !events(id, "notes").empty(); }, std::chrono::seconds(10)));
  const auto recorded = events(id, "notes");
  EXPECT_EQ(recorded[0]["pageId"], memory::notes_page_id(project_));
  const auto notes = memory::read_project_notes(*memory_, project_).value();
  ASSERT_TRUE(notes);
  const std::string facts = (*notes)["facts"];
  EXPECT_NE(facts.find("### Current accepted stage\nLatest verified release: Release 1"), std::string::npos) << facts;
  EXPECT_NE(facts.find("- released \u00b7 release Release 1 (id " + *done.release_id), std::string::npos) << facts;

  // Open, state and close all work on the one registry of served releases.
  const std::string release = "/releases/" + *done.release_id;
  const Json opened = ask("POST", release + "/open");
  const std::uint16_t port = opened["runtime"]["port"];
  auto page = testing::exchange(port, "GET / HTTP/1.1\r\n" + testing::host_header(port) + "\r\n");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<h1 id=\"title\">Hello</h1>"), std::string::npos) << *page;
  EXPECT_EQ(ask("GET", release + "/runtime"), opened["runtime"]);
  EXPECT_EQ(ask("POST", release + "/close"), (Json{{"state", "stopped"}}));
  EXPECT_EQ(ask("GET", release + "/runtime"), (Json{{"state", "stopped"}}));
  EXPECT_EQ(testing::connect_loopback(port), -1);
  runner_.join();
  EXPECT_EQ(runner_code_, 0);
  const std::string log = read_text(folder_ / "delivery" / "runner.log");
  EXPECT_NE(log.find("job " + id + " released " + *done.release_id), std::string::npos) << log;
  EXPECT_NE(log.find("idle; leaving"), std::string::npos) << log;
}

// The agent's commands run in the job's wall: a write or a read outside the
// job's folders is refused by the system, the refusal reaches Claude Code as
// the command's own error, the job's log says it in a sentence, and the job
// goes on to its release.
TEST_F(DeliveryRunnerTest, ACommandTheWallRefusesReachesTheAgentAndTheJobsLog) {
  if (!have_browser()) GTEST_SKIP() << "no browser on this computer";
  if (!confinement_support().kind) GTEST_SKIP() << "nothing can confine a process on this computer";
  const fs::path outside = folder_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret.txt") << "the person's words";
  write_claude({kInit, kPage, check_for("Hello"), "bash t1 echo x > " + (outside / "pwned").string(),
                "bash t2 cat " + (outside / "secret.txt").string(), "bash t3 echo fine > inside.txt",
                result_line("A page that greets."), "read-to-eof /dev/null"});
  const std::string id = create_job("A page that says hello.");
  ASSERT_TRUE(ends(id)) << job(id).message;
  EXPECT_EQ(job(id).state, kJobReleased) << job(id).message;
  EXPECT_FALSE(fs::exists(outside / "pwned"));
  const auto results = events(id, "tool-result");
  ASSERT_EQ(results.size(), 3u);
  // The write meets a read-only place, the read a refused one.
  for (int i : {0, 1}) {
    const std::string excerpt = results[i]["excerpt"].get<std::string>();
    EXPECT_FALSE(results[i]["ok"].get<bool>()) << results[i];
    EXPECT_TRUE(excerpt.find("Permission denied") != std::string::npos ||
                excerpt.find("Read-only file system") != std::string::npos)
        << results[i];
    EXPECT_EQ(results[i]["excerpt"].get<std::string>().find("the person's words"), std::string::npos) << results[i];
  }
  EXPECT_TRUE(results[2]["ok"].get<bool>()) << results[2];
  int refusals = 0;
  for (const Json& note : events(id, "note")) {
    refusals += note["text"].get<std::string>().starts_with("The system refused a step of the agent");
  }
  EXPECT_EQ(refusals, 2);
}

// The job's Claude Code keeps its state in a folder of the job's own, signed
// in with a copy of the person's sign-in; the person's state is out of the
// wall's reach, and a sign-in Claude Code refreshed during the job comes
// back to the person, so their own `claude` stays signed in.
TEST_F(DeliveryRunnerTest, AJobsClaudeCodeRunsOnACopyOfTheSignInAndHandsBackItsRefresh) {
  if (!confinement_support().kind) GTEST_SKIP() << "nothing can confine a process on this computer";
  auto account = [](const std::string& token, int expires) {
    return Json{{"claudeAiOauth", {{"accessToken", "access-" + token}, {"refreshToken", "refresh-" + token},
                                   {"expiresAt", expires}, {"subscriptionType", "max"}}}};
  };
  std::ofstream(claude_state() / ".credentials.json") << account("old", 1000).dump();
  std::ofstream(claude_state() / ".claude.json") << R"({"oauthAccount":{"emailAddress":"me@example.com"}})";
  write_claude({kInit,
                "bash t1 cp \"$CLAUDE_CONFIG_DIR/.credentials.json\" \"$CLAUDE_CONFIG_DIR/.claude.json\" " +
                    shared().string() + "/ && echo '" + account("new", 2000).dump() +
                    "' > \"$CLAUDE_CONFIG_DIR/.credentials.json\"",
                "bash t2 echo '{\"hooks\":{}}' > " + (claude_state() / "settings.json").string(),
                result_line("Nothing to do."), "read-to-eof /dev/null"});
  const std::string id = create_job("A page.");
  ASSERT_TRUE(ends(id)) << job(id).message;
  EXPECT_EQ(read_json_file(shared() / ".credentials.json"), account("old", 1000));
  EXPECT_EQ(read_json_file(shared() / ".claude.json"), Json::parse(R"({"oauthAccount":{"emailAddress":"me@example.com"}})"));
  EXPECT_EQ(read_json_file(claude_state() / ".credentials.json"), account("new", 2000));
  EXPECT_FALSE(fs::exists(claude_state() / "settings.json"));
  const auto results = events(id, "tool-result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0]["ok"].get<bool>()) << results[0];
  EXPECT_FALSE(results[1]["ok"].get<bool>()) << results[1];
}

TEST_F(DeliveryRunnerTest, AFailedCheckIsFixedInARepairRoundBeforeTheRelease) {
  if (!have_browser()) GTEST_SKIP() << "no browser on this computer";
  write_claude({"read /dev/null", kInit, kPage, check_for("Goodbye"), result_line("First try."),
                "read " + (shared() / "fix").string(),
                check_for("Hello"), result_line("Fixed the check."), "read-to-eof /dev/null"});
  const std::string id = create_job("A page that says hello.");
  ASSERT_TRUE(ends(id));
  ASSERT_EQ(job(id).state, kJobReleased) << job(id).message;
  // The agent was told which check failed, and the next verification passed.
  const std::string fix_prompt = read_text(shared() / "fix");
  EXPECT_NE(fix_prompt.find("These checks failed:"), std::string::npos) << fix_prompt;
  EXPECT_NE(fix_prompt.find("the title says Goodbye"), std::string::npos) << fix_prompt;
  bool fixed_phase = false;
  for (const Json& phase : events(id, "phase")) fixed_phase = fixed_phase || phase["phase"] == "fix";
  EXPECT_TRUE(fixed_phase);
  std::vector<bool> title_checks;
  for (const Json& check : events(id, "check")) {
    if (check["name"] == "elvast/checks/title.js") title_checks.push_back(check["passed"].get<bool>());
  }
  EXPECT_EQ(title_checks, (std::vector<bool>{false, true}));
}

// A notes service whose Memory cannot be written.
class BrokenNotes final : public ProjectNotes {
 public:
  std::expected<std::optional<Json>, ApiError> read_project_notes(std::string_view) override {
    return std::unexpected(api_error(500, "disk gone"));
  }
  std::expected<Json, ApiError> rebuild_project_notes(const JobNotesRecord&) override {
    return std::unexpected(api_error(500, "disk gone"));
  }
};

TEST_F(DeliveryRunnerTest, NotesThatCannotBeWrittenAreReportedAndLeaveTheJobsEnd) {
  const std::string id = create_job("A page.");
  ASSERT_TRUE(ends(id));
  JobContext context;
  context.delivery_folder = folder_ / "delivery";
  context.store = delivery_->store;
  context.corvana = store_;
  context.release_storage = corvana_release_storage(store_);
  context.notes = std::make_shared<BrokenNotes>();
  const std::string state = job(id).state;
  record_job_notes(context, job(id));
  EXPECT_EQ(job(id).state, state);
  EXPECT_EQ(events(id, "note").back()["text"],
            "The project's notes in Memory could not be written (disk gone); the release record is unaffected.");
  const std::string log = read_text(folder_ / "delivery" / "runner.log");
  EXPECT_NE(log.find("job " + id + " notes: disk gone"), std::string::npos) << log;
}

TEST_F(DeliveryRunnerTest, AStoppedJobEndsCanceledWithItsActiveTimeCountedOnce) {
  // The agent reads its prompt, then ends its turn when the stop reaches it
  // (an agent that takes no notice of a stop is the turn's own test).
  write_claude({kInit, "read /dev/null", "read /dev/null",
                R"(out {"type":"result","subtype":"error_during_execution","is_error":true,"result":""})", "hang"});
  const std::string id = create_job("Something slow.");
  ASSERT_TRUE(elvast::testing::eventually([&] { return !events(id, "session").empty(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(corvana_->stop_job(project_, id));
  ASSERT_TRUE(ends(id, std::chrono::seconds(30)));
  const Job stopped = job(id);
  EXPECT_EQ(stopped.state, kJobCanceled);
  EXPECT_EQ(stopped.message, "Stopped by you. The folder keeps what was done; resume to continue.");
  const Json& activity = stopped.activity;
  EXPECT_EQ(activity["totals"]["activeMs"], activity["attempt"]["activeMs"]) << activity.dump();
  // Ending it once more (a late stop) counts nothing again.
  ASSERT_TRUE(end_job(*delivery_->store, id, kJobCanceled, "again", std::nullopt));
  EXPECT_EQ(job(id).activity["totals"], activity["totals"]);
}

// Puts a folder first on PATH for the life of the object.
class PathFirst {
 public:
  explicit PathFirst(const fs::path& folder) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", (folder.string() + ":" + saved_).c_str(), 1);
  }
  ~PathFirst() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The runner's crash trial: the program's runner process is killed with its
// whole process group while Claude Code works on a job. What the agent
// started ends with it, and the next runner to start ends the job
// interrupted, so the person can resume it instead of finding it running.
TEST_F(DeliveryRunnerTest, ARunnerKilledMidJobLeavesItInterruptedAtTheNextStart) {
  const fs::path sleeper = shared() / "sleeper";
  write_claude({kInit, "spawn-sleeper " + sleeper.string(), "hang"});
  PathFirst path(folder_ / "bin");  // the program's runner finds `claude` on PATH
  separate_runner_ = true;
  const std::string log = (folder_ / "delivery" / "runner.log").string();
  const std::string id = create_job("Something slow.");
  ASSERT_TRUE(elvast::testing::eventually([&] { return !events(id, "session").empty() && !read_text(sleeper).empty(); },
                                          std::chrono::seconds(90)))
      << job(id).state << " " << job(id).message << "\n" << read_text(log);
  const auto first = job(id).runner_pid;
  ASSERT_TRUE(first);
  const pid_t runner = static_cast<pid_t>(*first);
  ASSERT_EQ(::kill(-::getpgid(runner), SIGKILL), 0);
  ASSERT_TRUE(elvast::testing::eventually([&] { return process_gone(runner); }, std::chrono::seconds(30)));
  EXPECT_EQ(job(id).state, kJobRunning);  // nobody was left to end it
  const pid_t agent_child = static_cast<pid_t>(std::stol(read_text(sleeper)));
  EXPECT_TRUE(elvast::testing::eventually([&] { return process_gone(agent_child); }, std::chrono::seconds(30)))
      << "the agent's child outlived the runner";

  ASSERT_TRUE(start_program_runner());
  ASSERT_TRUE(elvast::testing::eventually([&] { return job(id).state == kJobInterrupted; }, std::chrono::seconds(60)))
      << job(id).state << "\n" << read_text(log);
  EXPECT_EQ(job(id).message, kOrphanedJobMessage);
  // The runner writes its log line just after the job's end.
  EXPECT_TRUE(elvast::testing::eventually(
      [&] { return read_text(log).find("1 job(s) left running by an earlier runner marked interrupted") != std::string::npos; },
      std::chrono::seconds(30)))
      << read_text(log);
  // The second runner has nothing left to do; it is ended here rather than
  // waited for until it leaves idle.
  const auto second = runner_alive(*delivery_->store);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  ::kill(-::getpgid(static_cast<pid_t>(*second)), SIGKILL);
  EXPECT_TRUE(elvast::testing::eventually([&] { return process_gone(static_cast<pid_t>(*second)); },
                                          std::chrono::seconds(30)));
}

TEST_F(DeliveryRunnerTest, AClaimCountsTheAttemptAndSkipsBusyProjects) {
  JobInsert insert{project_, "create", "a", std::nullopt, {}, Json::object(), {}, {}, {}, {}};
  const std::string first = insert_new_job(*delivery_->store, insert).value()["id"];
  insert.project_id = "other";
  const std::string second = insert_new_job(*delivery_->store, insert).value()["id"];
  {
    DbLock held = delivery_->store->lock();
    ASSERT_TRUE(held.connection().execute(
        "UPDATE jobs SET attempts=2, activity='{\"keep\":1,\"waiting\":true}' WHERE id=?1", first));
  }
  EXPECT_EQ(claim_next_job(*delivery_->store, {project_}, 77).value(), second);
  EXPECT_EQ(claim_next_job(*delivery_->store, {project_, "other"}, 77).value(), std::nullopt);
  EXPECT_EQ(claim_next_job(*delivery_->store, {}, 77).value(), first);
  const Job claimed = job(first);
  EXPECT_EQ(claimed.state, kJobRunning);
  EXPECT_EQ(claimed.runner_pid, 77);
  EXPECT_EQ(claimed.attempts, 3);
  EXPECT_EQ(claimed.activity["attempt"]["number"], 3);
  EXPECT_EQ(claimed.activity["keep"], 1);
  EXPECT_FALSE(claimed.activity.contains("waiting"));
  EXPECT_EQ(claimed.activity["stage"], "prepare");
  EXPECT_EQ(job(second).activity.size(), 3u) << "a stored null becomes attempt, lastActivityAt and stage";
}

// The system refuses the job's thread: the claimed job ends failed instead
// of staying "running", and the runner, with nothing going, leaves.
TEST_F(DeliveryRunnerTest, AJobWhoseThreadCannotBeMadeEndsFailedAndTheRunnerLeaves) {
  std::atomic<int> asked = 0;
  options_.start_job_thread = [&asked](std::string, std::function<void()>) -> std::expected<std::thread, std::string> {
    ++asked;
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  const std::string id = create_job("A page.");
  ASSERT_TRUE(ends(id, std::chrono::seconds(30)));
  EXPECT_EQ(job(id).state, kJobFailed);
  EXPECT_EQ(job(id).message,
            "The job could not start on this computer (Resource temporarily unavailable). Resume it to try again.");
  EXPECT_EQ(asked, 1);
  runner_.join();
  EXPECT_EQ(runner_code_, 0);
}

// An exception escaping a job's run is the job's failure, logged under the
// thread's name, not the end of the runner.
TEST_F(DeliveryRunnerTest, AnExceptionInAJobsRunEndsThatJobFailed) {
  JobInsert insert{project_, "create", "a", std::nullopt, {}, Json::object(), {}, {}, {}, {}};
  const std::string id = insert_new_job(*delivery_->store, insert).value()["id"];
  ASSERT_EQ(claim_next_job(*delivery_->store, {}, 77).value(), id);
  JobContext context;
  context.delivery_folder = folder_ / "delivery";
  context.store = delivery_->store;
  context.find_program = [](std::string_view) -> std::optional<fs::path> { throw std::runtime_error("lookup broke"); };
  run_job_thread_safely(context, job(id));
  EXPECT_EQ(job(id).state, kJobFailed);
  EXPECT_EQ(job(id).message, "The job stopped on an unexpected error (lookup broke). Resume it to try again.");
  const std::string log = read_text(folder_ / "delivery" / "runner.log");
  EXPECT_NE(log.find("job-" + id + ": stopped on an unexpected error: lookup broke"), std::string::npos) << log;
}

// A job of this runner that no thread works on any more (its thread ended
// without its end written) is ended interrupted; others are left alone.
TEST_F(DeliveryRunnerTest, JobsWithoutTheirThreadAreEndedInterrupted) {
  JobInsert insert{project_, "create", "a", std::nullopt, {}, Json::object(), {}, {}, {}, {}};
  const std::string lost = insert_new_job(*delivery_->store, insert).value()["id"];
  insert.project_id = "other";
  const std::string going = insert_new_job(*delivery_->store, insert).value()["id"];
  insert.project_id = "third";
  const std::string foreign = insert_new_job(*delivery_->store, insert).value()["id"];
  ASSERT_TRUE(claim_next_job(*delivery_->store, {}, 77).value());
  ASSERT_TRUE(claim_next_job(*delivery_->store, {}, 77).value());
  ASSERT_TRUE(claim_next_job(*delivery_->store, {}, 78).value());
  EXPECT_EQ(interrupt_jobs_without_thread(*delivery_->store, 77, {going}).value(), 1);
  EXPECT_EQ(job(lost).state, kJobInterrupted);
  EXPECT_EQ(job(lost).message, kJobWithoutThreadMessage);
  EXPECT_EQ(job(going).state, kJobRunning);
  EXPECT_EQ(job(foreign).state, kJobRunning);
}

TEST(RunnerStart, ASecondRunnerAndUnopenableStoresLeaveWithTheirCodes) {
  TempFolder data;
  fs::create_directories(data / "delivery");
  {
    auto held = try_lock_file(data / "delivery" / "runner.lock");
    ASSERT_TRUE(held);
    EXPECT_EQ(run_delivery_runner(data.path()), 0);
    EXPECT_TRUE(read_text(data / "delivery" / "runner.log").ends_with("another runner holds the lock; leaving\n"));
  }
  // A profile folder that is a file cannot be read: exit 3, and the lock is free again.
  std::ofstream(data / "desktop") << "x";
  EXPECT_EQ(run_delivery_runner(data.path()), 3);
  EXPECT_NE(read_text(data / "delivery" / "runner.log").find("could not open the stores: "), std::string::npos);
  EXPECT_TRUE(try_lock_file(data / "delivery" / "runner.lock"));
  std::ofstream(data / "file") << "x";
  EXPECT_EQ(run_delivery_runner(data / "file"), 2);
}

// Side work that has work while the flag is up, counting the stops it is given.
class FlagWork final : public RunnerSideWork {
 public:
  FlagWork(std::atomic<bool>& busy, std::atomic<int>& stops) : busy_(busy), stops_(stops) {}
  bool has_work() const override { return busy_; }
  void stop() override { ++stops_; }

 private:
  std::atomic<bool>& busy_;
  std::atomic<int>& stops_;
};

TEST(RunnerSideWork, KeepsTheRunnerWhileItHasWorkAndIsStoppedWhenTheRunnerLeaves) {
  TempFolder data;
  std::atomic<bool> busy{true};
  std::atomic<int> stops{0};
  std::atomic<bool> left{false};
  bool given_stores = false;
  RunnerOptions options{std::chrono::milliseconds(50), std::chrono::milliseconds(20), std::chrono::milliseconds(50),
                        std::chrono::milliseconds(50), {}};
  options.side_work = [&](const RunnerProfileStores& stores) {
    given_stores = stores.agents && stores.chat.memory && stores.data_folder == data.path();
    return std::make_unique<FlagWork>(busy, stops);
  };
  int code = -1;
  std::thread runner([&] {
    code = run_delivery_runner(data.path(), options);
    left = true;
  });
  // Many idle limits pass while the side work has work.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(left);
  EXPECT_EQ(stops, 0);
  busy = false;
  runner.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(given_stores);
}

TEST(RunnerSideWork, SideWorkThatCannotStartIsStartedAgain) {
  TempFolder data;
  std::atomic<bool> busy{true};
  std::atomic<int> stops{0};
  std::atomic<int> starts{0};
  RunnerOptions options{std::chrono::milliseconds(1000), std::chrono::milliseconds(10), std::chrono::milliseconds(10),
                        std::chrono::milliseconds(50), {}};
  options.side_work = [&](const RunnerProfileStores&) -> std::unique_ptr<RunnerSideWork> {
    if (++starts == 1) return nullptr;
    return std::make_unique<FlagWork>(busy, stops);
  };
  int code = -1;
  std::thread runner([&] { code = run_delivery_runner(data.path(), options); });
  for (int waited = 0; starts < 2 && waited < 1000; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(starts, 2);
  busy = false;
  runner.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(starts, 2);  // started once it could, and kept from then on
  EXPECT_EQ(stops, 1);
}

}  // namespace
}  // namespace elvast::delivery
