#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/atomic_file.h"
#include "core/test_support.h"
#include "games/extension/games_extension.h"
#include "games/lib/test_games.h"
#include "games_desktop/extension_action.h"
#include "games_desktop/games_commands.h"
#include "games_desktop/games_link.h"
#include "games_desktop/workspace_account.h"
#include "games_desktop/games_view.h"
#include "games_desktop/marketplace.h"
#include "games_desktop/status_report.h"
#include "hosted/test_tls_server.h"
#include "room/room.h"
#include "shell/fake_shell.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::http_answer;
using testing::TestTlsServer;

// The site of the main-site tab as the test wants it to answer.
class TestSite final : public HostedSite {
 public:
  std::optional<std::string> first_tab() const override { return tab; }
  // Notes the label before answering, so a test can tell a tab that was checked from one refused
  // beforehand.
  SiteSession check_tab_session(const std::string& label) override {
    checked.push_back(label);
    return session;
  }
  // Kept as key, equals sign and JSON text: a request to approve the code C1 is stored as
  // approve="C1", with the quotes of the JSON string.
  SiteAnswer ask_website(const std::string&, const std::string& key, const Json& value) override {
    asked.push_back(key + "=" + value.dump());
    return answer;
  }
  std::optional<SitePerson> remembered_person() const override { return remembered; }
  Json status_json() const override { return status; }

  // Tests set these directly. Left alone, they describe an open tab whose site approves with
  // status 200 and whose session names nobody.
  std::optional<std::string> tab = "elvast";
  SiteSession session;
  SiteAnswer answer{SiteAnswer::Kind::answer, Json{{"status", 200}}, ""};
  std::optional<SitePerson> remembered;
  Json status = Json{{"state", "signed-out"}};
  std::vector<std::string> asked;
  std::vector<std::string> checked;
};

// A site whose tab holds its first approval until the test lets it go, so a
// test can see what another caller does meanwhile.
class HeldSite final : public HostedSite {
 public:
  std::optional<std::string> first_tab() const override { return "elvast"; }
  SiteSession check_tab_session(const std::string&) override {
    return SiteSession{SiteSession::Kind::person, SitePerson{"acct", "a@x"}, ""};
  }
  SiteAnswer ask_website(const std::string&, const std::string&, const Json&) override {
    std::unique_lock held(lock_);
    // Only the first request waits; later ones are answered at once. The count goes up and is
    // signalled before the wait, so a test can see that the request has arrived.
    const bool first = ++asked_ == 1;
    changed_.notify_all();
    // Waiting gives the lock back, which lets asked, asked_count and release in while the approval
    // is held.
    if (first) changed_.wait(held, [&] { return released_; });
    return SiteAnswer{SiteAnswer::Kind::answer, Json{{"status", 200}}, ""};
  }
  std::optional<SitePerson> remembered_person() const override { return std::nullopt; }
  Json status_json() const override { return Json::object(); }

  // Whether the site has been asked `count` times within `limit`.
  bool asked(int count, std::chrono::milliseconds limit) {
    std::unique_lock held(lock_);
    // Returns as soon as the count is reached, and false only once the whole limit has passed, so
    // expecting false costs the full limit.
    return changed_.wait_for(held, limit, [&] { return asked_ >= count; });
  }
  void release() {
    std::lock_guard held(lock_);
    // Stays set, so a release that comes before the first request lets that request straight
    // through.
    released_ = true;
    changed_.notify_all();
  }
  int asked_count() {
    std::lock_guard held(lock_);
    return asked_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int asked_ = 0;
  bool released_ = false;
};

class GamesDesktopTest : public ::testing::Test {
 protected:
  // The play and watcher threads hold the App and the room until they have
  // sent their last event; the test's shell must outlive them.
  void TearDown() override {
    if (!app_) return;
    // Once the threads are done, only the App holds the room, and the App itself has at most two
    // holders: this fixture and the handle it was registered with. The result is not asserted, so
    // a slow thread does not fail the test here.
    testing::eventually([&] { return app_->room.use_count() == 1 && app_.use_count() <= 2; });
  }

  // An App with the Games parts over a test library; `origin` (with its
  // certificate) serves the sign-in and content.
  void build(const std::optional<std::string>& origin = std::nullopt, const std::optional<std::string>& certificate = std::nullopt) {
    // May be called again within a test: the new App replaces the old one at the handle, while the
    // shell, its events and the temporary folders carry over.
    app_ = std::make_shared<App>();
    app_->data_folder = test_.data / "data";
    app_->resource_folder = resources_.path();
    // In this mode a play can go ahead without a main site; tests of the stricter rule turn it off
    // after building.
    app_->fixture_mode = true;
    app_->edition = "stable";
    // Opened without a manifest, as in a build that carries no extension; carry_extension swaps in
    // one that has it.
    app_->extension = std::make_shared<const Extension>(open_games_extension(app_->data_folder, std::nullopt, {}).value());
    app_->games = test_.open(origin, certificate);
    // Room changes reach the same fake shell as the other events, under the name room.
    app_->room = new_room([this](const Json& state) { shell_.emit_to_all("room", state); }, process_player_windows());
    // The window survives a second build, so it is created only the first time.
    if (!shell_.has_window("main")) {
      ASSERT_TRUE(shell_.create_window("main", {}));
      ASSERT_TRUE(shell_.create_webview("main", "shell", {}));
    }
    handle_.register_app(app_);
  }

  // A build that carries the Games extension, not installed here yet.
  void carry_extension() {
    // Call it after build, which sets the extension itself; a further build undoes it. The
    // manifest only describes two files, and nothing is put on the disk, so the extension counts
    // as carried but not installed.
    const std::string digest(64, '0');
    const Json manifest{{"format", 1},
                        {"extension", "games"},
                        {"id", "4.7-000000000000"},
                        {"engine", "4.7"},
                        {"contract", 1},
                        {"files", {{{"path", "elvast-player.exe"}, {"size", 1}, {"sha256", digest}},
                                   {{"path", "elvast-player.pck"}, {"size", 1}, {"sha256", digest}}}}};
    app_->extension =
        std::make_shared<const Extension>(open_games_extension(app_->data_folder, manifest.dump(), {}).value());
  }

  Json games_card() const {
    const Json catalog = current_marketplace_catalog(*app_);
    for (const Json& entry : catalog["entries"]) {
      if (entry["id"] == "games") return entry;
    }
    // A catalogue without a Games entry gives JSON null.
    return nullptr;
  }

  // The stand-in player beside the program, as a build without extension keeps it.
  void ship_player() {
    // Needs no App and may come before or after build. Call it once a test: copy_file throws when
    // the target already exists.
    fs::create_directories(resources_ / "player");
    fs::copy_file(elvast::testing::helper_program("fake_games_player"), resources_ / "player" / "elvast-player.exe");
  }

  // Plays with the player beside the program while the site reports a person.
  void play_as_the_sites_person() {
    build();
    ship_player();
    auto site = std::make_shared<TestSite>();
    site->session = SiteSession{SiteSession::Kind::person, SitePerson{"acct", "a@x"}, ""};
    // The site has to be in place before the play, which asks it who is playing.
    app_->hosted_site = site;
    play_games(handle_);
  }

  // Null while the room has no outcome to tell, which is why tests of a threaded play first wait
  // for it to be something else.
  Json last() { return room_state_snapshot(*app_->room)["last"]; }
  // The payloads of one event name, in the order they were sent.
  std::vector<Json> events(const std::string& name) const {
    std::vector<Json> found;
    for (const auto& e : shell_.emitted()) {
      if (e.event == name) found.push_back(e.payload);
    }
    return found;
  }

  // Members are destroyed from the last to the first: the App goes before the handle, the handle
  // before the shell it refers to, and the temporary folders last.
  testing::TestGames test_;
  TempFolder resources_;
  shell::FakeShell shell_;
  AppHandle handle_{shell_, {"com.example.elvast", "1.2.3", "Elvast"}};
  std::shared_ptr<App> app_;
};

TEST_F(GamesDesktopTest, TheStageIsRoundedAndClamped) {
  build();
  // Halves round away from zero: 12.5 gives 13 and -12.5 gives -13. A width of 250000 is cut to
  // 100000.
  stage_room(*app_, 12.5, -12.5, 250000, std::nan(""), true);
  const LaunchGeometry geometry = room_launch_geometry(*app_->room);
  EXPECT_EQ(geometry.x, 13);
  EXPECT_EQ(geometry.y, -13);
  EXPECT_EQ(geometry.width, 100000u);
  EXPECT_EQ(geometry.height, 64u);  // NaN is 0, and a launch window has 64 at least
}

TEST_F(GamesDesktopTest, ABuildWithoutThePlayerSaysSoWhereverGamesIsOffered) {
  build();
  const std::string sentence(kNoPlayerInThisBuild);
  // Refused before any thread starts, so the outcome can be read without waiting.
  play_games(handle_);
  EXPECT_EQ(last(), (Json{{"message", sentence}, {"outcome", "failed"}}));
  const Json extension = status_report(handle_, *app_, "main")["extension"];
  EXPECT_EQ(extension["ready"], false);
  EXPECT_EQ(extension["reason"], sentence);
  const Json card = games_card();
  EXPECT_EQ(card["reason"], sentence);
  EXPECT_EQ(card["actions"], Json::array());
  EXPECT_EQ(run_games_extension_action(handle_, *app_, "install").error(), sentence);
  // The install was refused before it claimed the progress, so there is still none and no page was
  // told of one.
  EXPECT_EQ(app_->extension_status.get(), nullptr);
  EXPECT_TRUE(events("games-extension").empty());

  // With the player beside the program Games is part of the build.
  ship_player();
  // The same App now finds the player, so its presence is looked up for each report and not
  // remembered from the build.
  EXPECT_NE(status_report(handle_, *app_, "main")["extension"]["reason"], sentence);
  EXPECT_EQ(games_card()["reason"], "Games is included with this development build.");
}

TEST_F(GamesDesktopTest, PlayIsRefusedThroughTheRoomWhileIdle) {
  build();
  carry_extension();
  // A carried but missing extension differs from a build without a player: the outcome has the
  // install flag, so the page can offer it.
  play_games(handle_);
  EXPECT_EQ(last(), Json::parse(R"({"install":true,"message":"Games is not installed on this computer. Install it from the )"
                                R"(Games page; nothing is downloaded until you choose to.","outcome":"failed"})"));
  EXPECT_EQ(games_card()["reason"], "This build has no Games download source. Update Elvast to install Games.");
  // The second build drops the carried extension; from here the player beside the program is used,
  // and the update is the only reason left to refuse.
  build();
  ship_player();
  app_->updating = true;
  play_games(handle_);
  EXPECT_EQ(last()["message"], "Elvast is updating. Play again once it has restarted, or cancel the update in its dialog.");
  // While a play is under way the refusal tells nothing.
  ASSERT_TRUE(claim_room(*app_->room));
  play_games(handle_);
  // Null although an earlier refusal had left a message: the claim cleared it, and the refusal
  // during a claimed room wrote nothing in its place.
  EXPECT_EQ(last(), nullptr);
}

TEST_F(GamesDesktopTest, WithoutTheSiteOutsideTestModeThePlayStops) {
  build();
  ship_player();
  // Changed after build, which turns test mode on. No site is set, and outside test mode that
  // reads as a closed tab.
  app_->fixture_mode = false;
  play_games(handle_);
  // This refusal comes from the play's own thread, so it has to be waited for.
  ASSERT_TRUE(testing::eventually([&] { return !last().is_null(); }));
  EXPECT_EQ(last()["message"], "The Elvast tab is closed.");
}

TEST_F(GamesDesktopTest, AFailedLaunchOffersAUsablePreviousPack) {
  play_as_the_sites_person();
  ASSERT_TRUE(testing::eventually([&] { return !last().is_null(); }));
  // The person is accepted and the launch fails for want of a pack. With an empty store there is
  // no earlier pack to go back to either, so usePrevious is false.
  EXPECT_EQ(last(), Json::parse(R"({"message":"No pack is installed yet.","outcome":"failed","usePrevious":false})"));
  EXPECT_FALSE(events("status").empty());
}

TEST_F(GamesDesktopTest, ThePlayThreadStartsThePlayerForTheSitesPerson) {
  // Written before the App is built, because the library installs its shipped pack while it opens.
  testing::write_pack_folder(test_.signer, test_.shipped(), 1, testing::scripted_pack("{}"));
  play_as_the_sites_person();
  ASSERT_TRUE(testing::eventually([&] { return room_state_snapshot(*app_->room)["phase"] == "playing"; }));
  EXPECT_EQ(room_state_snapshot(*app_->room)["account"], "acct");
  // Leaving waits up to ten seconds for the player to finish, so the outcome can be read straight
  // afterwards.
  EXPECT_EQ(leave_room(*app_->room, 10s), true);
  EXPECT_EQ(last()["outcome"], "saved");
}

// Runs a session of each refusing kind through one App. A message from the site is passed on word
// for word, while the other two kinds get sentences of the program's own.
TEST_F(GamesDesktopTest, TheSitesAnswersChooseWhoPlays) {
  build();
  ship_player();
  auto site = std::make_shared<TestSite>();
  app_->hosted_site = site;
  const struct {
    SiteSession session;
    std::string message;
  } cases[] = {
      {SiteSession{SiteSession::Kind::message, std::nullopt, "Your account is paused."}, "Your account is paused."},
      {SiteSession{SiteSession::Kind::unreachable, std::nullopt, ""},
       "Elvast can\u2019t be reached. Check the connection, then try again."},
      {SiteSession{SiteSession::Kind::signed_out, std::nullopt, ""},
       "Sign in to Elvast to play. The Elvast tab keeps you signed in for Games too."},
  };
  for (const auto& c : cases) {
    site->session = c.session;
    play_games(handle_);
    // Both halves matter: the room must be idle again or the next case's play would be refused,
    // and the outcome must be there to be compared.
    ASSERT_TRUE(testing::eventually([&] { return room_state_snapshot(*app_->room)["phase"] == "idle" && !last().is_null(); }));
    EXPECT_EQ(last()["message"], c.message);
  }
  // The signed-out case runs last, so its outcome is still the one in the room; it alone needs the
  // flag that offers a sign-in.
  EXPECT_EQ(last()["signIn"], true);
}

TEST_F(GamesDesktopTest, TheStatusReportAddsTheDesktopParts) {
  build();
  // Switched before the report is made, since the report names the view being shown.
  show_games_view(handle_, true);
  const Json report = status_report(handle_, *app_, "main");
  EXPECT_EQ(report["game"], "room");
  // No site is set, so nobody can be named.
  EXPECT_EQ(report["identity"], (Json{{"state", "unknown"}}));
  EXPECT_EQ(report["tab"], "games");
  EXPECT_EQ(report["room"]["phase"], "idle");
  EXPECT_EQ(report["link"], (Json{{"note", nullptr}, {"running", false}}));
  EXPECT_EQ(report["extension"]["available"], false);
  EXPECT_EQ(report["extension"]["ready"], false);
  EXPECT_EQ(report["extension"]["published"], false);
  EXPECT_EQ(report["app"]["version"], "1.2.3");
  EXPECT_EQ(report["app"]["productName"], "Elvast");
  EXPECT_EQ(report["app"]["arrivals"], Json::array());
  EXPECT_EQ(report["app"]["browser"], report["app"]["popups"]);
  EXPECT_EQ(events("tab").back(), (Json{{"tab", "games"}}));

  // In a local workspace the identity comes from the profile on this computer, and no site is
  // needed.
  app_->local_workspace = true;
  app_->profile.set(LocalProfile{"local", "local_1", "Desk", "1", std::nullopt});
  EXPECT_EQ(status_report(handle_, *app_, std::nullopt)["identity"], (Json{{"id", "local_1"}, {"label", "Desk"}, {"state", "local"}}));
  // Nothing has been saved for the profile yet, so the save is null and not an error.
  EXPECT_EQ(status_report(handle_, *app_, std::nullopt)["save"], nullptr);
  // The room played on this computer saved under the profile: the report tells of that save.
  const auto folder = account_save_folder(app_->games->save_folders, "local_1");
  ASSERT_TRUE(folder.has_value());
  std::filesystem::create_directories(*folder);
  std::ofstream(*folder / "save.json") << R"({"position":[1.25,0.0,0.5],"version":1})";
  // The file was written after the earlier report, so each report reads the save afresh.
  EXPECT_EQ(status_report(handle_, *app_, std::nullopt)["save"], (Json{{"position", {1.25, 0.0, 0.5}}, {"version", 1}}));
}

TEST_F(GamesDesktopTest, ExtensionActionsWithoutAnythingToInstall) {
  build();
  carry_extension();
  // The extension is carried, but there are no files beside the program to adopt and no address to
  // download from, so the install fails after it has claimed the progress.
  auto installed = run_games_extension_action(handle_, *app_, "install");
  EXPECT_EQ(installed.error(), "This build does not say where its Games extension is published.");
  // The stored progress keeps the precise sentence. The guard at the end of the install leaves it
  // alone, because the phase is no longer installing.
  EXPECT_EQ(app_->extension_status.get(),
            (Json{{"error", "This build does not say where its Games extension is published."}, {"phase", "failed"}}));
  EXPECT_EQ(events("games-extension").size(), 2u);  // installing, then failed
  EXPECT_EQ(run_games_extension_action(handle_, *app_, "upgrade").error(), "Unknown extension action.");
  // A claimed room is not idle even without a running player, and that is enough to stop a
  // removal.
  ASSERT_TRUE(claim_room(*app_->room));
  EXPECT_EQ(run_games_extension_action(handle_, *app_, "remove").error(), "Close the room before removing Games.");
}

class TabSignInTest : public GamesDesktopTest {
 protected:
  // The polls' pace passes on the test's clock, which tells how long they slept.
  TabSignInOutcome sign_in(std::shared_ptr<TestSite> site, const std::string& account = "acct") {
    app_->hosted_site = std::move(site);
    // The last number of the timing is how many polls are made before giving up.
    return sign_in_through_tab(*app_, account, TabSignInTiming{0ms, 0s, 10}, clock_);
  }
  std::chrono::milliseconds slept() const {
    // Measured from the clock's zero instant, so it is the sum of the sleeps since the fixture was
    // made.
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - Clock::Instant{});
  }

  SteppingClock clock_;
};

// The scripted answers follow the exchange: 201 hands out the code, 202 says it is still pending,
// the first 200 brings the token and the second the account it belongs to.
TEST_F(TabSignInTest, TheSiteApprovesTheCodeAndTheAccountsMatch) {
  TestTlsServer server({http_answer(201, "", R"({"code":"C1","secret":"s","approveUrl":"u","pollSeconds":0})"),
                        http_answer(202, "", "{}"), http_answer(200, "", R"({"token":"t"})"),
                        http_answer(200, "", R"({"id":"acct","email":"a@x"})")});
  build(server.origin(), server.certificate_pem());
  auto site = std::make_shared<TestSite>();
  const TabSignInOutcome outcome = sign_in(site);
  EXPECT_EQ(outcome.kind, TabSignInOutcome::Kind::linked) << outcome.message;
  // The code the service gave out is the one put to the site, and it is put there once even though
  // two polls follow.
  EXPECT_EQ(site->asked, std::vector<std::string>{R"(approve="C1")"});
  EXPECT_EQ(app_->games->sign_in->games_account_id(), "acct");
}

// Every case ends at the tab, before any poll, so the script needs no more than the answer that
// hands out the code.
TEST_F(TabSignInTest, RefusalsSayWhy) {
  TestTlsServer server({http_answer(201, "", R"({"code":"C","secret":"s","approveUrl":"u","pollSeconds":0})")});
  build(server.origin(), server.certificate_pem());
  auto closed = std::make_shared<TestSite>();
  // No open tab at all, unlike the later cases, where a tab is there but does not approve.
  closed->tab.reset();
  EXPECT_EQ(sign_in(closed).message, "The Elvast tab is closed.");
  auto refusing = std::make_shared<TestSite>();
  refusing->answer.value = Json{{"status", 403}};
  EXPECT_EQ(sign_in(refusing).message, "Elvast did not approve this computer (403).");
  auto loading = std::make_shared<TestSite>();
  loading->answer.kind = SiteAnswer::Kind::not_ready;
  EXPECT_EQ(sign_in(loading).message, "The Elvast tab is still loading; try again.");
  auto signed_out = std::make_shared<TestSite>();
  signed_out->answer.kind = SiteAnswer::Kind::sign_in_needed;
  EXPECT_EQ(sign_in(signed_out).message, "Sign in to Elvast first.");
}

// The token arrives before its account is known. When that turns out to be other and not acct,
// Games is signed out again, which is what the closing 204 answers, and no account is left behind.
TEST_F(TabSignInTest, AnotherAccountIsSignedOutAgain) {
  TestTlsServer server({http_answer(201, "", R"({"code":"C","secret":"s","approveUrl":"u","pollSeconds":0})"),
                        http_answer(200, "", R"({"token":"t"})"), http_answer(200, "", R"({"id":"other","email":"o@x"})"),
                        http_answer(204, "", "")});
  build(server.origin(), server.certificate_pem());
  EXPECT_EQ(sign_in(std::make_shared<TestSite>()).message, "The Elvast tab changed accounts while linking; try again.");
  EXPECT_EQ(app_->games->sign_in->games_account_id(), std::nullopt);
}

TEST_F(TabSignInTest, TenPendingPollsGiveUp) {
  TestTlsServer server({http_answer(201, "", R"({"code":"C","secret":"s","approveUrl":"u","pollSeconds":0})"),
                        http_answer(202, "", "{}")});
  build(server.origin(), server.certificate_pem());
  EXPECT_EQ(sign_in(std::make_shared<TestSite>()).message, "Elvast did not finish linking this computer.");
  // One request for the code and ten polls.
  EXPECT_EQ(server.requests().size(), 11u);
  EXPECT_EQ(slept(), 10s) << "a pace of 0 s is taken as one second between polls";
}

TEST_F(TabSignInTest, OneSignInThroughTheTabAtATimeAndOnlyWithDownloads) {
  build();
  start_games_sign_in(handle_, SitePerson{"acct", "a@x"});
  EXPECT_FALSE(app_->games_link.get().running);  // no downloads: nothing to sign in for

  TestTlsServer server({http_answer(201, "", R"({"code":"C","secret":"s","approveUrl":"u","pollSeconds":0})")});
  build(server.origin(), server.certificate_pem());
  auto site = std::make_shared<TestSite>();
  site->answer.value = Json{{"status", 403}};
  app_->hosted_site = site;
  // Set by hand to stand for a sign-in under way: the next start must return without a single
  // request to the service.
  app_->games_link.with([](GamesLink& link) { link.running = true; });
  start_games_sign_in(handle_, SitePerson{"acct", "a@x"});
  EXPECT_TRUE(server.requests().empty());
  app_->games_link.with([](GamesLink& link) { link.running = false; });
  start_games_sign_in(handle_, SitePerson{"acct", "a@x"});
  // The note is waited for as well as the end of the run: a flag that is false could also mean
  // that nothing has started.
  ASSERT_TRUE(testing::eventually([&] { return !app_->games_link.get().running && app_->games_link.get().note; }));
  EXPECT_EQ(app_->games_link.get().note, "Elvast did not approve this computer (403).");
  // A refused sign-in leaves no account marked as linked, only the note that says why.
  EXPECT_EQ(app_->games_link.get().last_linked_account, std::nullopt);
}

// First come the cases without a usable person, each with its own sentence, then the sign-in that
// makes Games agree with the tab. The account returned is the tab's person, by id and email.
TEST_F(TabSignInTest, TheWorkspaceAccountIsTheTabsPersonWithGamesSignedInAsThem) {
  build();
  const auto account = [&](std::shared_ptr<TestSite> site) {
    app_->hosted_site = std::move(site);
    return workspace_account(*app_, TabSignInTiming{0ms, 0s, 1});
  };
  // Having no site gives the same sentence as a site where nobody is signed in.
  EXPECT_EQ(account(nullptr).error(), "Sign in to your workspace in an Elvast tab first.");
  struct Case {
    SiteSession session;
    std::string sentence;
  };
  const Case refusals[] = {
      {SiteSession{SiteSession::Kind::message, std::nullopt, "Your account is waiting for approval."},
       "Your account is waiting for approval."},
      {SiteSession{SiteSession::Kind::unreachable, std::nullopt, ""},
       "Your workspace cannot be reached right now. Memory keeps working on this computer."},
      {SiteSession{SiteSession::Kind::signed_out, std::nullopt, ""}, "Sign in to your workspace in an Elvast tab first."},
  };
  // These run on an App built without a service, so the sentences come from the tab's session
  // alone.
  for (const Case& c : refusals) {
    auto site = std::make_shared<TestSite>();
    site->session = c.session;
    EXPECT_EQ(account(site).error(), c.sentence);
  }

  // Games signed in as nobody: Games signs in through the tab first; once it
  // is the tab's person, no second sign-in starts.
  TestTlsServer server({http_answer(201, "", R"({"code":"C","secret":"s","approveUrl":"u","pollSeconds":0})"),
                        http_answer(200, "", R"({"token":"t"})"), http_answer(200, "", R"({"id":"acct","email":"a@x"})")});
  // A new App with a service, and with Games signed in as nobody.
  build(server.origin(), server.certificate_pem());
  auto site = std::make_shared<TestSite>();
  site->session = SiteSession{SiteSession::Kind::person, SitePerson{"acct", "a@x"}, ""};
  EXPECT_EQ(account(site).value(), Json({{"email", "a@x"}, {"id", "acct"}}));
  EXPECT_EQ(app_->games->sign_in->games_account_id(), "acct");
  EXPECT_EQ(account(site).value(), Json({{"email", "a@x"}, {"id", "acct"}}));
  // The second call found Games already signed in as acct and asked the tab for no further
  // approval.
  EXPECT_EQ(site->asked.size(), 1u);
}

TEST_F(TabSignInTest, TwoCallersAtOnceShareOneSignInThroughTheTab) {
  // The service answers one sign-in only: a second would find no answer.
  TestTlsServer server({http_answer(201, "", R"({"code":"C","secret":"s","approveUrl":"u","pollSeconds":0})"),
                        http_answer(200, "", R"({"token":"t"})"), http_answer(200, "", R"({"id":"acct","email":"a@x"})")});
  build(server.origin(), server.certificate_pem());
  auto site = std::make_shared<TestSite>();
  site->session = SiteSession{SiteSession::Kind::person, SitePerson{"acct", "a@x"}, ""};
  app_->hosted_site = site;
  std::expected<Json, std::string> answers[2];
  {
    // Both threads are joined where the block closes, so the answers are complete before they are
    // read.
    std::jthread first([&] { answers[0] = workspace_account(*app_, TabSignInTiming{0ms, 0s, 1}); });
    std::jthread second([&] { answers[1] = workspace_account(*app_, TabSignInTiming{0ms, 0s, 1}); });
  }
  for (const auto& answer : answers) {
    // An error is turned into JSON as well, so a failure prints its sentence instead of throwing
    // on a missing value.
    EXPECT_EQ(answer ? *answer : Json(answer.error()), Json({{"email", "a@x"}, {"id", "acct"}}));
  }
  // One approval served both callers: whichever came second found Games signed in already.
  EXPECT_EQ(site->asked.size(), 1u);
}

TEST_F(TabSignInTest, GamesOwnSignInAndSyncTakeTurnsThroughTheTab) {
  // The service answers one sign-in only: a second would find no answer.
  TestTlsServer server({http_answer(201, "", R"({"code":"C","secret":"s","approveUrl":"u","pollSeconds":0})"),
                        http_answer(200, "", R"({"token":"t"})"), http_answer(200, "", R"({"id":"acct","email":"a@x"})")});
  build(server.origin(), server.certificate_pem());
  auto site = std::make_shared<HeldSite>();
  app_->hosted_site = site;
  // Returns at once; the sign-in goes on in a thread and stops inside the held approval.
  start_games_sign_in(handle_, SitePerson{"acct", "a@x"});
  ASSERT_TRUE(site->asked(1, 30s));  // Games' own sign-in waits for the tab's approval
  std::expected<Json, std::string> account;
  {
    std::jthread sync([&] { account = workspace_account(*app_, TabSignInTiming{0ms, 0s, 1}); });
    // Taking turns, sync does not start a sign-in of its own meanwhile.
    EXPECT_FALSE(site->asked(2, 500ms));
    // Has to come before the block closes: leaving it joins the sync thread, which waits for the
    // sign-in that is being held. The check above only expects and does not assert, so the release
    // is reached even when that check fails.
    site->release();
  }
  EXPECT_EQ(account ? *account : Json(account.error()), Json({{"email", "a@x"}, {"id", "acct"}}));
  // The answer to sync can arrive before the first sign-in has written its result, so the link is
  // waited for before its note is read.
  ASSERT_TRUE(testing::eventually([&] { return !app_->games_link.get().running; }));
  EXPECT_EQ(app_->games_link.get().note, std::nullopt);
  EXPECT_EQ(app_->games_link.get().last_linked_account, "acct");
  EXPECT_EQ(site->asked_count(), 1);
  // One request each for the code, the token and the account; sync added none.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(TabSignInTest, ASlowPaceAskedByTheServiceIsCappedAtAMinute) {
  TestTlsServer server({http_answer(201, "", R"({"code":"C","secret":"s","approveUrl":"u","pollSeconds":3600})"),
                        http_answer(202, "", "{}"), http_answer(200, "", R"({"token":"t"})"),
                        http_answer(200, "", R"({"id":"acct","email":"a@x"})")});
  build(server.origin(), server.certificate_pem());
  app_->hosted_site = std::make_shared<TestSite>();
  // This clock moves only when told to, so the linking thread stays asleep until the test lets
  // time pass.
  ManualClock clock;
  std::atomic<bool> done = false;
  TabSignInOutcome outcome;
  std::jthread linking([&] {
    outcome = sign_in_through_tab(*app_, "acct", TabSignInTiming{0ms, 0s, 10}, clock);
    done = true;
  });
  ASSERT_TRUE(clock.wait_for_sleeps(2));  // after the approval, then after the pending poll
  // The service asked for 3600 seconds between polls. With the cap, one minute is enough to wake
  // the thread; without it the wait for done would run out and the test fail.
  clock.advance(60s);
  EXPECT_TRUE(testing::eventually([&] { return done.load(); }));
  clock.advance(1h);  // lets the thread go whatever happened
  linking.join();
  EXPECT_EQ(outcome.kind, TabSignInOutcome::Kind::linked) << outcome.message;
}

TEST_F(TabSignInTest, SigningOutOnTheSiteSignsGamesOutAndForgetsThePerson) {
  TestTlsServer server({http_answer(201, "", R"({"code":"C","secret":"s","approveUrl":"u","pollSeconds":0})"),
                        http_answer(200, "", R"({"token":"t"})"), http_answer(200, "", R"({"id":"acct","email":"a@x"})"),
                        http_answer(204, "", "")});
  // The pack shipped with the program, installed as the library opens.
  testing::write_pack_folder(test_.signer, test_.shipped(), 1, testing::scripted_pack("{}"));
  build(server.origin(), server.certificate_pem());
  // Done first, because the play below takes its account from Games and not from a site.
  ASSERT_EQ(sign_in(std::make_shared<TestSite>()).kind, TabSignInOutcome::Kind::linked);
  app_->website = new_website("https://site.example/elvast/", std::nullopt, app_->data_folder).value();
  app_->website->store(WebsiteSession{WebsiteSession::State::person, SitePerson{"acct", "a@x"}, {}});
  // The remembered person is also kept in a file, and signing out has to delete that too.
  ASSERT_TRUE(write_file_atomically(app_->website->account_path, R"({"id":"acct","email":"a@x"})"));
  app_->games_link.set(GamesLink{"Linked.", "acct", false});
  // The person plays as the Games account signed in above.
  ship_player();
  // Without a site, test mode lets the play run as the account Games is signed in with.
  app_->hosted_site = nullptr;
  play_games(handle_);
  ASSERT_TRUE(testing::eventually([&] { return room_state_snapshot(*app_->room)["phase"] == "playing"; }));
  ASSERT_EQ(room_state_snapshot(*app_->room)["account"], "acct");

  site_sign_out(handle_);

  // The play is over, and saved.
  EXPECT_EQ(room_phase(*app_->room), RoomPhase::idle);
  EXPECT_EQ(last()["outcome"], "saved");
  EXPECT_EQ(app_->games->sign_in->games_account_id(), std::nullopt);
  EXPECT_EQ(app_->website->snapshot().state, WebsiteSession::State::signed_out);
  EXPECT_FALSE(fs::exists(app_->website->account_path));
  const GamesLink link = app_->games_link.get();
  EXPECT_EQ(link.note, std::nullopt);
  EXPECT_EQ(link.last_linked_account, std::nullopt);
  EXPECT_EQ(events("status").size(), 3u);  // the play's, then the sign-out's two
}

// Calls the command body as a page would. The labels noted by the site show which requests got as
// far as a check.
TEST_F(TabSignInTest, IdentityCheckAsksOnlyAMainSiteTabThatIsNamedRightOrOpen) {
  TestTlsServer server({http_answer(201, "", R"({"code":"C","secret":"s","approveUrl":"u","pollSeconds":0})")});
  build(server.origin(), server.certificate_pem());
  CommandBodies bodies;
  plug_games_commands(bodies, handle_);
  const CommandContext context{shell_, "shell", "main"};
  auto site = std::make_shared<TestSite>();
  site->session = SiteSession{SiteSession::Kind::person, SitePerson{"acct", "a@x"}, ""};
  site->status = Json{{"state", "person"}, {"id", "acct"}, {"email", "a@x"}};
  app_->hosted_site = site;
  const Json unknown{{"state", "unknown"}};

  // Not a tab id, so not asked, whoever the stored session names; and no
  // Games sign-in starts for them.
  for (std::string tab : {"tab-0", "tab-07", "tab-", "tab-1234567890", "elvast-tab-3", "elvast", "tab-7 "}) {
    // Near misses of a tab id: the number zero, a leading zero, no number, ten digits, a prefix,
    // the main tab's own name and a trailing blank. The link argument is left out, which would
    // allow a sign-in if a check got through.
    EXPECT_EQ(bodies.identity_check(context, IdentityCheckArgs{tab, std::nullopt}).value(), unknown) << tab;
  }
  EXPECT_EQ(site->checked, std::vector<std::string>{});
  const GamesLink link = app_->games_link.get();
  EXPECT_FALSE(link.running || link.note || link.last_linked_account);

  // A tab that is not open is asked nothing either.
  site->session = SiteSession{};
  // The label has the right form, so the site does look it up, and its empty session makes the
  // answer unknown.
  EXPECT_EQ(bodies.identity_check(context, IdentityCheckArgs{"tab-8", false}).value(), unknown);
  site->tab = std::nullopt;
  // No tab is named and none is open, so the command answers before any check.
  EXPECT_EQ(bodies.identity_check(context, IdentityCheckArgs{std::nullopt, false}).value(), unknown);

  site->session = SiteSession{SiteSession::Kind::person, SitePerson{"acct", "a@x"}, ""};
  EXPECT_EQ(bodies.identity_check(context, IdentityCheckArgs{"tab-7", false}).value(), site->status);
  // Just the two well-formed labels were checked; the call without a tab added nothing.
  EXPECT_EQ(site->checked, (std::vector<std::string>{"tab-8", "tab-7"}));
}

TEST_F(TabSignInTest, APackUpdateFirstSignsGamesInAsTheSitesPerson) {
  TestTlsServer server({http_answer(201, "", R"({"code":"C","secret":"s","approveUrl":"u","pollSeconds":0})")});
  build(server.origin(), server.certificate_pem());
  app_->games->content = nullptr;  // the update itself asks the server nothing
  auto site = std::make_shared<TestSite>();
  // The refusal ends the sign-in after one approval request, and the update has to carry on
  // regardless.
  site->answer.value = Json{{"status", 403}};
  app_->hosted_site = site;
  app_->website = new_website("https://site.example/elvast/", std::nullopt, app_->data_folder).value();
  app_->website->store(WebsiteSession{WebsiteSession::State::person, SitePerson{"acct", "a@x"}, {}});

  // A sign-in through the tab already runs: this update starts none.
  app_->games_link.with([](GamesLink& link) { link.running = true; });
  EXPECT_TRUE(emit_status(handle_, *app_).contains("outcome"));
  EXPECT_TRUE(site->asked.empty());
  EXPECT_EQ(app_->games_link.get().note, std::nullopt);

  app_->games_link.with([](GamesLink& link) { link.running = false; });
  // The sign-in now runs inside this call, so its request and note can be compared without
  // waiting.
  const Json outcome = emit_status(handle_, *app_);
  EXPECT_TRUE(outcome.contains("outcome")) << outcome.dump();
  EXPECT_EQ(site->asked, std::vector<std::string>{R"(approve="C")"});
  EXPECT_EQ(app_->games_link.get().note, "Elvast did not approve this computer (403).");
  // One from each of the two updates.
  EXPECT_EQ(events("status").size(), 2u);
}

}  // namespace
}  // namespace elvast
