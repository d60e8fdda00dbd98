/*
 * Builds real App objects in temporary folders and checks what each way of starting produces:
 * hosted, test mode, automation, and the beta or stable identifier. The fixture class points the
 * XDG folders into a temporary directory and writes a certificate, and its helper writes the
 * fixture.json that a test-mode build reads. Tests pass start options to build_app and then
 * inspect the returned App, its error text and the files left on disk. Several tests build
 * repeatedly over one data folder, so what an earlier build stored is the input of the next.
 */
#include "app/app_build.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "agents/store/agents_store.h"
#include "chat/store/service/chat_service.h"
#include "config/app_config.h"
#include "core/temp_folder.h"
#include "curation/curation_schedule.h"
#include "corvana/api/routes/corvana_services.h"
#include "feed/feed.h"
#include "corvana/store/corvana_store.h"
#include "devices/store/devices_store.h"
#include "devices/store/host_grants.h"
#include "memory/store/memory_services.h"
#include "games/extension/games_extension.h"
#include "games/lib/games_library.h"
#include "hosted/test_tls_server.h"
#include "memory/store/memory_store.h"
#include "packages/package_registry.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

// The ".beta" ending is what makes this edition "beta". With a fixture and no automation, this
// identity gets the local workspace, while kStable with the same options does not.
const AppIdentity kBeta{"com.example.elvast.beta", "1.2.3", "Elvast Beta"};
const AppIdentity kStable{"com.example.elvast", "1.2.3", "Elvast"};

class AppBuildTest : public ::testing::Test {
 protected:
  // Must run before any build_app call, because a start without a fixture "data" member derives
  // its data folder from XDG_DATA_HOME. Without the redirect a test would work in the real user's
  // folders.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (temp_ / "xdg").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp_ / "xdg-config").c_str(), 1);
    // Only the fixture folder is made here. The "xdg" folder is left uncreated so that a test can
    // take its absence as proof that nothing was written.
    fs::create_directories(temp_ / "fixture");
    std::ofstream(temp_ / "fixture" / "cert.pem") << certificate_pem_;
  }

  // A fixture folder whose fixture.json holds the required members and `extra`.
  fs::path fixture(std::string_view extra = "") {
    // Each call replaces the whole fixture.json, so members from an earlier call do not carry
    // over. `extra` lands after the last required member and so must begin with a comma. The
    // stream is a temporary that closes at the end of the statement, which puts the text on disk
    // before a build reads it.
    std::ofstream(temp_ / "fixture" / "fixture.json")
        << R"({"origin": "https://127.0.0.1:1", "content": "https://127.0.0.1:1/", "certificate": "cert.pem")" << extra
        << "}";
    return temp_ / "fixture";
  }

  TempFolder temp_;
  // Kept as one value for the whole test, so the text written to cert.pem can be compared exactly
  // with what App and the web view hook report.
  const std::string certificate_pem_ = testing::TestCertificate().pem();
};

TEST_F(AppBuildTest, AutomationOutsideFixtureModeIsRefusedBeforeAnyFileIsWritten) {
  // No test folder is given, so the automation action alone has to cause the refusal.
  auto app = build_app(kBeta, {.automation_action = "about"});
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "Automation runs only in fixture mode.");
  EXPECT_FALSE(fs::exists(temp_ / "xdg"));
}

TEST_F(AppBuildTest, HostedModeUsesTheLocalDataFolderAndTheBuiltInFeed) {
  auto app = build_app(kStable, {});
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ((*app)->data_folder, temp_ / "xdg" / kStable.identifier);
  EXPECT_FALSE((*app)->fixture_mode);
  EXPECT_FALSE((*app)->fixture_certificate);
  // Empty in hosted mode, although the web view hook is still told a "webview" folder below the
  // data folder.
  EXPECT_FALSE((*app)->webview_data_folder);
  EXPECT_TRUE((*app)->browser_arguments.empty());
  const UpdateManager& updates = (*app)->updates;
  // Asserted, not just expected, because the next line reads through the optional feed.
  ASSERT_TRUE(updates.config().feed);
  EXPECT_TRUE(updates.config().feed->pathname().ends_with("/latest.json"));
  EXPECT_FALSE(updates.config().fixture_certificate);
  EXPECT_EQ(updates.edition(), "stable");
  EXPECT_EQ(updates.snapshot().current, "1.2.3");
  EXPECT_EQ(updates.updater().public_key, app_config().updater.public_key);
  EXPECT_EQ((*app)->credential_entry_name, "client-session");
  EXPECT_EQ((*app)->first_update_delay, std::chrono::seconds(20));
  EXPECT_EQ((*app)->edition, "stable");
  EXPECT_FALSE((*app)->local_workspace);
  EXPECT_FALSE(fs::is_regular_file((*app)->resource_folder));
}

TEST_F(AppBuildTest, FixtureModeTakesEverythingFromTheFixture) {
  const auto data = temp_ / "data";
  // The data path goes into the JSON as raw text, so it must hold no character that JSON would
  // need escaped.
  auto app = build_app(kBeta, {.test_folder = fixture(R"(, "data": ")" + data.string() +
                                                      R"(", "debugPort": 9333, "updateCheckDelay": 0,)"
                                                      R"( "installUpdates": false, "sandboxRuntime": "fixture",)"
                                                      R"( "updates": "https://127.0.0.1:2/feed/latest.json")")});
  ASSERT_TRUE(app) << app.error();
  const App& a = **app;
  EXPECT_TRUE(a.fixture_mode);
  EXPECT_EQ(a.data_folder, data);
  EXPECT_EQ(a.webview_data_folder, data / "webview");
  // The comparison covers order as well as content: the feature switch comes first, then the port
  // from "debugPort". Without a debugPort the list is empty, as FixtureDefaults checks.
  EXPECT_EQ(a.browser_arguments, (std::vector<std::string>{"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection",
                                                           "--remote-debugging-port=9333"}));
  EXPECT_EQ(a.fixture_certificate, certificate_pem_);
  EXPECT_EQ(a.updates.config().feed->href(), "https://127.0.0.1:2/feed/latest.json");
  EXPECT_EQ(a.updates.config().fixture_certificate, certificate_pem_);
  EXPECT_EQ(a.updates.updater().public_key, app_config().updater.public_key);  // a fixture never replaces it
  EXPECT_EQ(update_feed_info(a.updates.config()), Json({{"configured", true}, {"fixture", true}}));
  // An explicit 0 has to survive as zero and not be taken for a missing value; a hosted start
  // waits 20 seconds.
  EXPECT_EQ(a.first_update_delay, std::chrono::seconds(0));
  EXPECT_FALSE(a.install_updates);
  EXPECT_TRUE(a.fixture_sandbox_runtime);
  // Test mode uses a different entry name from the hosted "client-session", so the two do not
  // share a stored credential.
  EXPECT_EQ(a.credential_entry_name, "fixture-client-session");
  EXPECT_EQ(a.edition, "beta");
  EXPECT_TRUE(a.local_workspace);
}

// The window shell starts its engine from what it is told here while the
// stores still open, so what it is told must match App once built.
TEST_F(AppBuildTest, TheWebViewOptionsAreToldOnceWhenSetAndNeverAfterAnEarlierFailure) {
  std::vector<WebViewStart> told;
  AppHooks hooks;
  // The callback holds `told` by reference, and build_app takes the hooks by value, so the same
  // hooks serve all three builds and every call lands in this one vector.
  hooks.web_view_options_set = [&told](const WebViewStart& start) { told.push_back(start); };
  const auto data = temp_ / "data";
  auto test_mode = build_app(kBeta, {.test_folder = fixture(R"(, "data": ")" + data.string() + R"(", "debugPort": 9333)")},
                             hooks);
  ASSERT_TRUE(test_mode) << test_mode.error();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].profile_folder, data / "webview");
  EXPECT_EQ(told[0].debug_port, 9333);
  EXPECT_EQ(told[0].trusted_certificate, certificate_pem_);
  EXPECT_TRUE(told[0].test_mode);

  // Cleared before each build so that the expected size of one counts calls from that build alone.
  told.clear();
  ASSERT_TRUE(build_app(kStable, {}, hooks));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].profile_folder, temp_ / "xdg" / kStable.identifier / "webview");
  EXPECT_FALSE(told[0].debug_port);
  EXPECT_FALSE(told[0].trusted_certificate);
  EXPECT_FALSE(told[0].test_mode);

  told.clear();
  // The folder does not exist, so building fails while reading the fixture, before the web view
  // options are set, and the hook must stay silent.
  EXPECT_FALSE(build_app(kBeta, {.test_folder = temp_ / "no fixture here"}, hooks));
  EXPECT_TRUE(told.empty());
}

TEST_F(AppBuildTest, FixtureDefaults) {
  auto app = build_app(kBeta, {.test_folder = fixture(R"(, "sandboxRuntime": "Fixture")")});
  ASSERT_TRUE(app) << app.error();
  // Without a "data" member, test mode gets its own subfolder below the identifier's folder, apart
  // from the data a hosted start uses there.
  EXPECT_EQ((*app)->data_folder, temp_ / "xdg" / kBeta.identifier / "fixture-mode");
  EXPECT_FALSE((*app)->updates.config().feed);  // no feed without `updates`
  EXPECT_FALSE((*app)->updates.snapshot().configured);
  EXPECT_TRUE((*app)->browser_arguments.empty());
  EXPECT_TRUE((*app)->install_updates);
  // The value is matched with case: "Fixture" does not count, while "fixture" in the test above
  // does.
  EXPECT_FALSE((*app)->fixture_sandbox_runtime);
}

TEST_F(AppBuildTest, FirstUpdateCheckWaitsAtMostALifetime) {
  // The number is 2^64 - 1, the largest unsigned 64-bit value. Read as signed it would become -1,
  // and unclamped it would overflow the clock arithmetic, so the result must be a cap between 60
  // and 70 years of 365 days.
  auto app = build_app(kBeta, {.test_folder = fixture(R"(, "updateCheckDelay": 18446744073709551615)")});
  ASSERT_TRUE(app) << app.error();
  EXPECT_GT((*app)->first_update_delay, std::chrono::hours(24 * 365 * 60));
  EXPECT_LT((*app)->first_update_delay, std::chrono::hours(24 * 365 * 70));
}

TEST_F(AppBuildTest, FailuresOfTheFixtureAndFeedStopConstruction) {
  // "/feed.json" fails only on its ending. The next call rewrites the fixture without "updates",
  // so its error can come only from the website.
  EXPECT_EQ(build_app(kBeta, {.test_folder = fixture(R"(, "updates": "https://127.0.0.1:2/feed.json")")}).error(),
            "The update address must end in /latest.json.");
  EXPECT_EQ(build_app(kBeta, {.test_folder = fixture(R"(, "website": "https://example.com/")")}).error(),
            "The fixture website must be on 127.0.0.1.");
}

TEST_F(AppBuildTest, AutomationInFixtureModeLeavesTheLocalWorkspaceOut) {
  // Same identity and test mode as the builds that do get a local workspace, so the automation
  // action is what leaves it out.
  auto app = build_app(kBeta, {.test_folder = fixture(), .automation_action = "about"});
  ASSERT_TRUE(app) << app.error();
  EXPECT_TRUE((*app)->automation);
  EXPECT_FALSE((*app)->local_workspace);
}

// Builds four times over one data folder, emptied once midway. The launch count and the profile id
// show what is kept on disk between builds, and the later builds show which stores stay closed.
TEST_F(AppBuildTest, SettingsAreCountedAndTheProfileLoadsOnlyForTheLocalWorkspace) {
  const auto data = temp_ / "data";
  const auto options = StartOptions{.test_folder = fixture(R"(, "data": ")" + data.string() + R"(")")};
  auto first = build_app(kBeta, options);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)->settings.get().launches, 1u);
  EXPECT_EQ((*first)->settings.get().version, "1.2.3");
  EXPECT_TRUE(fs::exists(data / "settings.json"));
  const auto profile = (*first)->profile.get();
  ASSERT_TRUE(profile);
  EXPECT_TRUE(fs::exists(data / "desktop" / "profile.json"));
  ASSERT_TRUE((*first)->memory_store);
  // The profile's id is the account id of the memory store, the devices store and chat alike,
  // which ties their records to one person.
  EXPECT_EQ((*first)->memory_store->account_id(), profile->id);
  EXPECT_TRUE(fs::exists(data / "memory" / "memory.sqlite"));
  ASSERT_TRUE((*first)->devices_store);
  EXPECT_EQ((*first)->devices_store->account_id(), profile->id);
  EXPECT_TRUE(fs::exists(data / "devices" / "machine.json"));
  // The curation tables, the Memory context and the published package registry come with it.
  ASSERT_TRUE((*first)->local_memory);
  // Compares the store itself, not its contents: Memory must work on the store App already opened,
  // and a second one opened on the same file would fail here.
  EXPECT_EQ((*first)->local_memory->store, (*first)->memory_store);
  EXPECT_EQ((*first)->local_memory->local_account.at("workspace"), (Json{{"name", "This computer"}}));
  EXPECT_TRUE(curation::get_curation_schedule(*(*first)->memory_store));
  // The registry is reached without an App, so it is checked here, before the later builds run.
  ASSERT_TRUE(packages::published_package_registry());
  EXPECT_EQ(packages::published_package_registry()->root(), data / "packages");
  ASSERT_TRUE((*first)->corvana_store);
  EXPECT_EQ((*first)->corvana_store->default_actor().name, profile->display_name);
  EXPECT_TRUE(fs::exists(data / "corvana" / "corvana.sqlite"));
  // The agents and chat that the `memory` scheme's requests need.
  ASSERT_TRUE((*first)->agents_store);
  EXPECT_EQ((*first)->agents_store->memory, (*first)->memory_store);
  ASSERT_TRUE((*first)->chat);
  EXPECT_EQ((*first)->chat->account_id, profile->id);
  EXPECT_TRUE((*first)->chat->agents);
  EXPECT_TRUE(fs::is_directory(data / "chat"));
  // Work from conversations may be granted the Corvana work folder.
  ASSERT_TRUE((*first)->chat->project_folder_hook);
  // Copies the first work folder out of the returned list, since the list is gone once this
  // statement ends.
  const auto work = *corvana::corvana_work_folders(*(*first)->corvana_store).begin();
  auto granted = (*first)->chat->project_folder_hook(work);
  ASSERT_TRUE(granted) << granted.error().message;
  EXPECT_TRUE(fs::is_directory(work));
  // The grant was made through chat's hook but is looked up in App's devices store, which shows
  // that the two are connected.
  EXPECT_TRUE(devices::grant_for_folder(*(*first)->devices_store, work));
  EXPECT_TRUE(feed::list_feed(*(*first)->memory_store, false));
  // Delivery is open and answers the Corvana tabs.
  ASSERT_TRUE((*first)->delivery);
  EXPECT_TRUE((*first)->corvana_services->delivery);
  EXPECT_TRUE((*first)->corvana_services->runs) << "Corvana's run routes answer from the run store";
  EXPECT_TRUE(fs::exists(data / "delivery" / "delivery.sqlite"));
  EXPECT_TRUE((*first)->chat->delivery);

  // `first` is still alive, so this build opens the same folder while another App holds it. It
  // must read the existing profile back, not create a new one.
  auto second = build_app(kBeta, options);
  EXPECT_EQ((*second)->settings.get().launches, 2u);
  EXPECT_EQ((*second)->profile.get()->id, profile->id);

  // No local workspace: stable, or an automation run; settings are still counted.
  fs::remove_all(data);
  // The fixture.json lies outside the data folder, so `options` still works after the removal.
  // This build starts the launch count again at 1.
  auto stable = build_app(kStable, options);
  EXPECT_FALSE((*stable)->profile.get());
  auto automated = build_app(kBeta, {.test_folder = options.test_folder, .automation_action = "about"});
  EXPECT_FALSE((*automated)->profile.get());
  EXPECT_FALSE((*automated)->memory_store);
  EXPECT_FALSE((*automated)->devices_store);
  EXPECT_FALSE((*automated)->agents_store);
  EXPECT_FALSE((*automated)->chat);
  EXPECT_FALSE(fs::exists(data / "memory"));
  EXPECT_FALSE((*automated)->corvana_store);
  EXPECT_FALSE(fs::exists(data / "corvana"));
  EXPECT_FALSE(fs::exists(data / "desktop" / "profile.json"));
  // Counts from the emptied folder: the stable build made it 1 and this one 2, so starts without a
  // local workspace are counted too.
  EXPECT_EQ((*automated)->settings.get().launches, 2u);
}

TEST_F(AppBuildTest, AStoreThatCannotOpenStopsStartUpWithItsStatus) {
  for (const char* store : {"devices", "memory", "corvana"}) {
    const auto data = temp_ / store;
    fs::create_directories(data);
    // A plain file takes the name of the store's folder, for example "devices/devices", so that
    // folder cannot be created. Each store has its own data folder, so one blocked store does not
    // affect the next case.
    std::ofstream(data / store) << "a file where the store's folder belongs";
    auto app = build_app(kBeta, {.test_folder = fixture(R"(, "data": ")" + data.string() + R"(")")});
    ASSERT_FALSE(app) << store;
    // "<sentence> (<status>)", the status a server failure's.
    const std::string& text = app.error();
    // The substr below would throw if the text were shorter than six characters.
    ASSERT_GT(text.size(), 6u) << store;
    // A text ending in " (503)" has those as its last six characters, and the first three of them
    // are " (5". Any status in the five hundreds passes.
    EXPECT_EQ(text.substr(text.size() - 6, 3), " (5") << store << ": " << text;
    EXPECT_EQ(text.back(), ')') << store << ": " << text;
  }
}

TEST_F(AppBuildTest, OnlyValidLaunchTargetsAreKept) {
  // The names show the rule at its edges: digits and a hyphen pass, while capitals, an empty app
  // name and an unknown room word do not. The two long names differ by one letter, so the length
  // limit falls between them.
  const struct {
    const char* target;
    bool kept;
  } cases[] = {{"games", true},       {"game:room", true},  {"app:memory-2", true}, {"app:", false},
               {"app:Memory", false}, {"game:lobby", false}, {"GAMES", false},
               {"app:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true},
               {"app:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false}};
  for (const auto& c : cases) {
    auto app = build_app(kStable, {.open_target = c.target});
    // A bad target never stops start-up; App is built and the target is simply absent.
    ASSERT_TRUE(app);
    EXPECT_EQ((*app)->pending_launch_target.has_value(), c.kept) << c.target;
    if (c.kept) {
      EXPECT_EQ((*app)->pending_launch_target, c.target);
    }
  }
  // `--games` without a target opens Games as the target would.
  auto games = build_app(kStable, {.open_games = true});
  ASSERT_TRUE(games);
  EXPECT_EQ((*games)->pending_launch_target, "games");
}

TEST_F(AppBuildTest, GamesShowAtStartWithAPlainSavesFolder) {
  const auto data = temp_ / "data";
  const auto options = StartOptions{.test_folder = fixture(R"(, "data": ")" + data.string() + R"(")")};
  // The temporary App is gone at the end of the statement. The false result must not be stored as
  // a choice, or the build with a real folder below would still give false.
  EXPECT_FALSE((*build_app(kBeta, options))->games_enabled);
  fs::create_directories(temp_ / "elsewhere");
  fs::create_directories(data);
  // The link leads to a real folder, so a check that follows links would accept it.
  fs::create_directory_symlink(temp_ / "elsewhere", data / "saves");
  EXPECT_FALSE((*build_app(kBeta, options))->games_enabled);  // a link is no saves folder
  fs::remove(data / "saves");
  fs::create_directory(data / "saves");
  EXPECT_TRUE((*build_app(kBeta, options))->games_enabled);
  // The person's own choice comes first.
  auto app = build_app(kBeta, options);
  (*app)->settings.with([](Settings& settings) { set_games_enabled(settings, false); });
  // The plain saves folder is still there, so false can only come from the choice saved through
  // `app`, which has to be on disk already for this separate build to see it.
  EXPECT_FALSE((*build_app(kBeta, options))->games_enabled);
}

TEST_F(AppBuildTest, GamesArePartOfEveryApp) {
  const auto data = temp_ / "data";
  // A stable identity has no local workspace, so finding games here shows that they do not depend
  // on it.
  auto app = build_app(kStable, {.test_folder = fixture(R"(, "data": ")" + data.string() +
                                                        R"(", "updates": "https://127.0.0.1:2/feed/latest.json")")});
  ASSERT_TRUE(app) << app.error();
  const App& a = **app;
  ASSERT_TRUE(a.games);
  ASSERT_TRUE(a.room);
  ASSERT_TRUE(a.extension);
  EXPECT_EQ(a.extension->folder, data / "extensions" / "games");
  EXPECT_TRUE(a.games->fixture);
  // This build keeps the player beside the program and names no extension address.
  EXPECT_FALSE(a.extension->manifest);
  EXPECT_FALSE(a.games_extension_address);
  EXPECT_EQ(player_settings(*a.games).path, a.resource_folder / "player" / "elvast-player.exe");
}

TEST_F(AppBuildTest, AFixtureCertificateThatIsNoCertificateStopsStartUp) {
  // Overwrites the valid certificate from SetUp; the file can be read, but its text does not parse
  // as a certificate.
  std::ofstream(temp_ / "fixture" / "cert.pem") << "PEM";
  auto app = build_app(kStable, {.test_folder = fixture()});
  ASSERT_FALSE(app);
  EXPECT_TRUE(app.error().starts_with("Fixture certificate: ")) << app.error();
}

TEST_F(AppBuildTest, TestModeMayNameItsPackKeysAndExtension) {
  const auto data = temp_ / "data";
  std::ofstream(temp_ / "fixture" / "pack-keys.txt") << "not a key";
  auto refused = build_app(kStable, {.test_folder = fixture()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "a pack key is not base64");
  // Has to go before the next build, which would otherwise be refused for the same key.
  fs::remove(temp_ / "fixture" / "pack-keys.txt");
  // Each hash is 64 letters because a SHA-256 in hex has that length. The "id" given here
  // reappears as the last folder of the address checked below.
  std::ofstream(temp_ / "fixture" / "games-extension.json")
      << R"({"format":1,"extension":"games","id":"4.7-abc","engine":"4.7","contract":1,"files":[)"
      << R"({"path":"elvast-player.exe","size":1,"sha256":")" << std::string(64, 'a') << R"("},)"
      << R"({"path":"elvast-player.pck","size":1,"sha256":")" << std::string(64, 'b') << R"("}]})";
  auto app = build_app(kStable, {.test_folder = fixture(R"(, "data": ")" + data.string() +
                                                        R"(", "updates": "https://127.0.0.1:2/feed/latest.json")")});
  ASSERT_TRUE(app) << app.error();
  // Made from the feed address with "latest.json" replaced by "extensions/games/", the manifest's
  // id and a slash. With the same feed but no manifest, GamesArePartOfEveryApp expects no address.
  EXPECT_EQ((*app)->games_extension_address, "https://127.0.0.1:2/feed/extensions/games/4.7-abc/");
}

}  // namespace
}  // namespace elvast
