/*
 * Checks the extension from manifest text to installed folder: the parser's rules and their order,
 * adoption of files shipped beside the program, the installed check, and downloads from a local
 * TLS server. PlayerBuild supplies four small files and a manifest computed from them, which tests
 * alter in one place to reach one rule. The fixtures give each test its own signing key and
 * temporary folders, and the download fixture adds signed records and a list of progress reports.
 * Messages are mostly compared word for word, so rewording one in the program means changing it
 * here.
 */
#include "games/extension/extension_install.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json_file.h"
#include "core/sha256.h"
#include "core/temp_folder.h"
#include "core/test_support.h"
#include "generated_manifest_fixture.h"
#include "games/pack/test_signer.h"
#include "hosted/test_tls_server.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;
using testing::http_answer;
using testing::TestTlsServer;

using elvast::testing::write_test_file;

// The four files of a player build and the manifest that lists them.
struct PlayerBuild {
  // The contents are 17, 16, 2 and 9 bytes long, 44 together; the adoption and download tests
  // expect these numbers. The order matters too: the manifest lists the files this way, and the
  // server's answers are queued the same way.
  std::vector<std::pair<std::string, std::string>> files{{"elvast-player.exe", "#!/bin/sh\nexit 0\n"},
                                                         {"elvast-player.pck", "player resources"},
                                                         {"packs/room/envelope.json", "{}"},
                                                         {"packs/room/room.pck", "GDPC room"}};

  // Sizes and digests are computed from the bytes, so the manifest matches the files even after a
  // content is edited. Passing another `id` gives a manifest that differs from the built-in one in
  // nothing else.
  std::string manifest_text(std::string id = "4.7-f284f2915464") const {
    Json entries = Json::array();
    for (const auto& [path, bytes] : files) entries.push_back({{"path", path}, {"size", bytes.size()}, {"sha256", sha256_hex(bytes)}});
    return Json{{"format", 1}, {"extension", "games"}, {"id", id}, {"engine", "4.7"}, {"contract", 1}, {"files", entries}}.dump();
  }

  void write_resources(const fs::path& resources) const {
    // Manifest paths do not mention `player/`: `elvast-player.exe` is shipped as
    // `player/elvast-player.exe`, while `packs/room/room.pck` keeps its path.
    for (const auto& [path, bytes] : files) write_test_file(path.starts_with("packs/") ? resources / path : resources / "player" / path, bytes);
  }
};

std::string manifest_error(std::string_view text) {
  auto manifest = extension::parse_extension_manifest(text);
  // A fixed word for success lets one EXPECT_EQ cover both outcomes and print the sentence when a
  // manifest is refused unexpectedly.
  return manifest ? "accepted" : manifest.error();
}

// A manifest text from the build's, with `change` applied to its JSON.
template <typename Change>
std::string changed_manifest(Change change) {
  // Starts from a manifest that is accepted, so a refusal comes from `change` alone.
  Json value = Json::parse(PlayerBuild().manifest_text());
  change(value);
  return value.dump();
}

TEST(ExtensionManifest, ChecksInOrder) {
  EXPECT_EQ(manifest_error(PlayerBuild().manifest_text()), "accepted");
  // Format, id and files are all wrong at once; getting the format's message shows that it is
  // judged first.
  EXPECT_EQ(manifest_error(changed_manifest([](Json& m) { m["format"] = 2; m["id"] = ""; m["files"] = Json::array(); })),
            "The extension manifest format 2 is not supported.");
  EXPECT_EQ(manifest_error(changed_manifest([](Json& m) { m["extension"] = "Games"; })), "\u201cGames\u201d is not the Games extension.");
  // One id for each way to fail: empty, capital letters, dots alone, and 41 characters where 40
  // are allowed.
  for (const std::string& id : {std::string(), std::string("4.7-ABC"), std::string(".."), std::string(41, 'a')}) {
    EXPECT_EQ(manifest_error(changed_manifest([&](Json& m) { m["id"] = id; })), "The extension id is not valid.") << id;
  }
  EXPECT_EQ(manifest_error(changed_manifest([](Json& m) { m["id"] = std::string(40, 'a'); })), "accepted");
  EXPECT_EQ(manifest_error(changed_manifest([](Json& m) { m["files"] = Json::array(); })), "The extension lists no files, or too many.");
  // Only the start is compared, because the text in the brackets comes from the JSON reader.
  EXPECT_TRUE(manifest_error(changed_manifest([](Json& m) { m["extra"] = 1; })).starts_with("The extension manifest is not understood ("));
  EXPECT_TRUE(manifest_error(changed_manifest([](Json& m) { m["files"][0]["size"] = -1; })).starts_with("The extension manifest is not understood ("));
}

TEST(ExtensionManifest, FileRules) {
  // The entry is added after the four good ones, so the required player files stay listed and only
  // the new entry can cause a refusal.
  const auto with_file = [](Json entry) {
    return manifest_error(changed_manifest([&](Json& m) { m["files"].push_back(entry); }));
  };
  const std::string digest(64, 'a');
  for (const char* path : {"/x", "packs/../x", "a..b", "packs\\room.pck", "a b", ""}) {
    EXPECT_EQ(with_file({{"path", path}, {"size", 1}, {"sha256", digest}}),
              fmt::format("The extension lists a file at an address it may not use ({}).", path));
  }
  // The rule looks at characters and "..", not at the normal form of a path, so these odd
  // spellings are accepted.
  for (const char* path : {"./x", "packs/", "a//b"}) EXPECT_EQ(with_file({{"path", path}, {"size", 1}, {"sha256", digest}}), "accepted");
  // Exactly 2^30 bytes is the largest size allowed, and capital hex digits count as a digest.
  EXPECT_EQ(with_file({{"path", "x"}, {"size", 1073741824}, {"sha256", std::string(64, 'A')}}), "accepted");
  // A size of zero, one byte over the limit, a digest one digit short, and one of full length
  // whose last character is not a hex digit.
  for (Json bad : {Json{{"path", "x"}, {"size", 0}, {"sha256", digest}}, Json{{"path", "x"}, {"size", 1073741825}, {"sha256", digest}},
                   Json{{"path", "x"}, {"size", 1}, {"sha256", std::string(63, 'a')}},
                   Json{{"path", "x"}, {"size", 1}, {"sha256", std::string(63, 'a') + "g"}}}) {
    EXPECT_EQ(with_file(bad), "The extension's record of x is not valid.") << bad;
  }
  // The path rule is tested before the record rule, file by file.
  EXPECT_EQ(with_file({{"path", "/x"}, {"size", 0}, {"sha256", ""}}), "The extension lists a file at an address it may not use (/x).");
  // The bad record of `y` stands before the bad path `/z`. Were all paths tested first, the
  // message would name `/z`.
  EXPECT_EQ(manifest_error(changed_manifest([](Json& m) {
              m["files"].push_back({{"path", "y"}, {"size", 0}, {"sha256", ""}});
              m["files"].push_back({{"path", "/z"}, {"size", 1}, {"sha256", std::string(64, 'a')}});
            })),
            "The extension's record of y is not valid.");
  Json entries = Json::array();
  // 33 entries are one more than kMaxExtensionFiles.
  for (int i = 0; i < 33; ++i) entries.push_back({{"path", "f" + std::to_string(i)}, {"size", 1}, {"sha256", digest}});
  EXPECT_EQ(manifest_error(changed_manifest([&](Json& m) { m["files"] = entries; })), "The extension lists no files, or too many.");
  // With 32 entries left the count passes, and the next rule speaks: no player among them.
  entries.erase(entries.begin());
  EXPECT_EQ(manifest_error(changed_manifest([&](Json& m) { m["files"] = entries; })), "The extension does not include elvast-player.exe.");
  EXPECT_EQ(manifest_error(changed_manifest([](Json& m) { m["files"][1]["path"] = "bin/elvast-player.pck"; })),
            "The extension does not include elvast-player.pck.");
}

// Base for the tests that touch the disk. GoogleTest makes a new object for each test, so keys and
// folders are never shared between tests; `data_` stands for the user's data folder and
// `resources_` for the folder beside the program.
class ExtensionTest : public ::testing::Test {
 protected:
  // Without an argument the manifest is the one of `build_`. The key of `signer_` is the only
  // trusted one, so a record signed by any other signer is refused.
  Extension open(std::optional<std::string> text = std::nullopt) {
    auto extension = open_games_extension(data_.path(), text ? text : build_.manifest_text(),
                                          parse_trusted_keys(signer_.public_key_base64()).value());
    EXPECT_TRUE(extension) << extension.error();
    return std::move(*extension);
  }
  // Has to match the default id in PlayerBuild::manifest_text, which names the installed folder.
  fs::path installed() const { return data_ / "extensions" / "games" / "4.7-f284f2915464"; }
  static std::uint64_t fixed_now() { return 1741338303; }  // 2025-03-07T09:05:03Z

  testing::TestSigner signer_;
  PlayerBuild build_;
  TempFolder data_;
  TempFolder resources_;
};

TEST_F(ExtensionTest, WithoutABuiltInManifestNothingIsAvailable) {
  // White space alone is trimmed to nothing and means that no manifest is built in, which is not
  // an error.
  const Extension extension = open(" \n ");
  EXPECT_FALSE(extension.manifest);
  EXPECT_FALSE(extension_installed(extension));
  EXPECT_EQ(extension_status_json(extension).dump(),
            R"({"available":false,"installed":false,"reason":"This build keeps the room's player beside the app."})");
  // Comparing an expected with a plain value is true only if it holds that value, so an error
  // would fail here too.
  EXPECT_EQ(install_shipped_extension(extension, resources_.path()), false);
  EXPECT_EQ(install_published_extension(extension, "https://x/", std::nullopt, [](auto, auto, auto&) {}).error(),
            "This build keeps the room's player beside the app; there is nothing to install.");
  // Text that is not blank must be a valid manifest; an empty object is refused instead of being
  // taken for none.
  EXPECT_FALSE(open_games_extension(data_.path(), std::string("{}"), {}));
}

TEST_F(ExtensionTest, AdoptsTheFilesShippedBesideTheProgram) {
  const Extension extension = open();
  build_.write_resources(resources_.path());
  EXPECT_EQ(install_shipped_extension(extension, resources_.path(), fixed_now), true);
  EXPECT_TRUE(extension_installed(extension));
  EXPECT_EQ(installed_player_path(extension), installed() / "elvast-player.exe");
  EXPECT_EQ(installed_pack_folder(extension), installed() / "packs" / "room");
  const Json status = extension_status_json(extension);
  EXPECT_EQ(status["source"], "adopted");
  EXPECT_EQ(status["installedAt"], "2025-03-07T09:05:03Z");
  // The status takes this number from the manifest, not from `installed.json`.
  EXPECT_EQ(status["bytes"], 17 + 16 + 2 + 9);
  EXPECT_EQ(status["files"], 4);
  // Compared byte for byte, so the order of the keys and the indent of two spaces are fixed here
  // along with the values.
  EXPECT_EQ(read_file_bytes(installed() / "installed.json").value(),
            "{\n  \"id\": \"4.7-f284f2915464\",\n  \"installedAt\": \"2025-03-07T09:05:03Z\",\n  \"bytes\": 44,\n  \"source\": \"adopted\"\n}");
  // A second call finds it installed and touches nothing.
  const auto written = fs::last_write_time(installed() / "installed.json");
  EXPECT_EQ(install_shipped_extension(extension, resources_.path()), true);
  EXPECT_EQ(fs::last_write_time(installed() / "installed.json"), written);
}

// The manifest the build makes of the player files it carries is one the
// program accepts, and the files it lists are the ones shipped.
TEST_F(ExtensionTest, TheManifestTheBuildGeneratesAdoptsTheFilesItWasMadeFrom) {
  const Extension extension = open(std::string(kGeneratedManifest));
  ASSERT_TRUE(extension.manifest);
  EXPECT_TRUE(extension.manifest->id.starts_with("4.7-")) << extension.manifest->id;
  // Four characters of "4.7-" and twelve more.
  EXPECT_EQ(extension.manifest->id.size(), 16u);
  const fs::path built(kPlayerFixtureFolder);
  for (const auto& file : extension.manifest->files) {
    // Puts each file where the program expects shipped files, the same mapping as in
    // PlayerBuild::write_resources.
    const fs::path shipped = file.path.starts_with("packs/") ? resources_ / file.path : resources_ / "player" / file.path;
    fs::create_directories(shipped.parent_path());
    fs::copy_file(built / file.path, shipped);
  }
  EXPECT_EQ(install_shipped_extension(extension, resources_.path(), fixed_now), true);
  EXPECT_TRUE(extension_installed(extension));
}

TEST_F(ExtensionTest, ShippedFilesThatAreMissingOrDifferInstallNothing) {
  const Extension extension = open();
  build_.write_resources(resources_.path());
  // Stands for the remains of an earlier attempt and shows below whether the staging folder was
  // touched.
  fs::create_directories(*partial_extension_folder(extension) / "left");
  fs::remove(resources_ / "player" / "elvast-player.pck");
  EXPECT_EQ(install_shipped_extension(extension, resources_.path()), false);
  // With a file missing, the install gives up before it touches the staging folder.
  EXPECT_TRUE(fs::exists(*partial_extension_folder(extension) / "left"));
  write_test_file(resources_ / "player" / "elvast-player.pck", "player resource");  // one byte short
  EXPECT_EQ(install_shipped_extension(extension, resources_.path()), false);
  // Here all files are present but one differs. That attempt does use the staging folder, and must
  // leave none behind, the old `left` included.
  EXPECT_FALSE(fs::exists(*partial_extension_folder(extension)));
  EXPECT_FALSE(extension_installed(extension));
}

TEST_F(ExtensionTest, TheInstalledCheckLooksAtTheRecordAndEveryFilesLength) {
  const Extension extension = open();
  build_.write_resources(resources_.path());
  ASSERT_EQ(install_shipped_extension(extension, resources_.path()), true);
  const fs::path record = installed() / "installed.json";
  const std::string good = read_file_bytes(record).value();
  // None of these counts as a record: the first names another build, the second has no `bytes`,
  // and the third is two JSON values in a row.
  for (const char* text : {R"({"id":"other","installedAt":"x","bytes":1,"source":"adopted"})",
                           R"({"id":"4.7-f284f2915464","installedAt":"x","source":"adopted"})", "{} {}"}) {
    write_test_file(record, text);
    EXPECT_FALSE(extension_installed(extension)) << text;
  }
  // An unknown key is allowed, and `bytes` and the date are not compared with anything: only the
  // id must match.
  write_test_file(record, R"({"id":"4.7-f284f2915464","installedAt":"x","bytes":1,"source":"s","more":1})");
  EXPECT_TRUE(extension_installed(extension));
  write_test_file(installed() / "packs/room/room.pck", "GDPC roo!");  // same length, other content
  EXPECT_TRUE(extension_installed(extension));
  // Ten bytes where the manifest says nine.
  write_test_file(installed() / "packs/room/room.pck", "GDPC room!");
  EXPECT_FALSE(extension_installed(extension));
  // A folder with the right name must not pass for the file.
  fs::remove(installed() / "packs/room/room.pck");
  fs::create_directories(installed() / "packs/room/room.pck");
  EXPECT_FALSE(extension_installed(extension));
  // A record that is an array has no date to show; the status must still be produced, with null in
  // its place.
  write_test_file(record, "[1]");
  const Json status = extension_status_json(extension);
  EXPECT_EQ(status["installed"], false);
  EXPECT_EQ(status["installedAt"], nullptr);
}

TEST_F(ExtensionTest, OtherBuildsAreListedAndRemovedAfterAnInstall) {
  const Extension extension = open();
  // Of these three entries only the first is another build: a staging folder and a plain file are
  // passed over.
  fs::create_directories(extension.folder / "4.6-old");
  fs::create_directories(extension.folder / "4.6-old.partial");
  write_test_file(extension.folder / "notes.txt", "x");
  EXPECT_EQ(other_extension_folders(extension), std::vector<std::string>{"4.6-old"});
  build_.write_resources(resources_.path());
  ASSERT_EQ(install_shipped_extension(extension, resources_.path()), true);
  EXPECT_FALSE(fs::exists(extension.folder / "4.6-old"));
  // The clean-up after an install leaves another build's staging folder alone.
  EXPECT_TRUE(fs::exists(extension.folder / "4.6-old.partial"));
  EXPECT_TRUE(other_extension_folders(extension).empty());
  ASSERT_TRUE(remove_games_extension(extension));
  EXPECT_FALSE(fs::exists(installed()));
  EXPECT_FALSE(extension_installed(extension));
}

// Adds what a download needs: a signed record, one HTTP answer per file, and a log of the progress
// reports.
class PublishedExtensionTest : public ExtensionTest {
 protected:
  std::string record(std::string manifest_text) const { return envelope_text(signer_.envelope(manifest_text)); }

  // The answers follow the order of the manifest, because the installer asks for the files in that
  // order once it has the record.
  std::vector<std::string> file_answers() const {
    std::vector<std::string> answers;
    for (const auto& [path, bytes] : build_.files) answers.push_back(http_answer(200, "", bytes));
    return answers;
  }

  std::expected<void, std::string> install(TestTlsServer& server, const Extension& extension) {
    // The address has to end with a slash, since file names are appended to it, and the server's
    // own certificate is passed along so that the TLS connection is accepted.
    return install_published_extension(extension, server.origin() + "/extensions/games/4.7-f284f2915464/",
                                       server.certificate_pem(),
                                       [this](std::uint64_t received, std::uint64_t total, const std::string& file) {
                                         reports_.push_back({received, total, file});
                                       },
                                       fixed_now);
  }

  struct Report {
    std::uint64_t received, total;
    std::string file;
  };
  std::vector<Report> reports_;
};

TEST_F(PublishedExtensionTest, DownloadsVerifiesAndInstallsTheExtension) {
  const Extension extension = open();
  // Five answers in all: the record must come first, then the four files.
  std::vector<std::string> answers{http_answer(200, "", record(build_.manifest_text()))};
  for (auto& answer : file_answers()) answers.push_back(answer);
  TestTlsServer server(answers);
  auto installed_ok = install(server, extension);
  ASSERT_TRUE(installed_ok) << installed_ok.error();
  EXPECT_TRUE(extension_installed(extension));
  EXPECT_EQ(extension_status_json(extension)["source"], "downloaded");
  // The signed record is kept as it was received, signature included, not just the manifest inside
  // it.
  EXPECT_EQ(read_file_bytes(installed() / "extension.json").value(), record(build_.manifest_text()));
  // A downloaded player needs the owner's execute bit to be started on systems that look at it.
  EXPECT_NE(fs::status(installed() / "elvast-player.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
  // Request 0 is the one for the record, so the first file is at index 1.
  EXPECT_TRUE(server.requests()[1].starts_with("GET /extensions/games/4.7-f284f2915464/elvast-player.exe "));
  ASSERT_GE(reports_.size(), 2u);
  EXPECT_EQ(reports_.front().received, 0u);
  EXPECT_EQ(reports_.front().file, "");
  EXPECT_EQ(reports_.back().received, 44u);
  EXPECT_EQ(reports_.back().file, "");
  // The count runs over all files and must not fall back to zero when the next file begins.
  for (std::size_t i = 1; i < reports_.size(); ++i) EXPECT_GE(reports_[i].received, reports_[i - 1].received);
}

TEST_F(PublishedExtensionTest, RefusesRecordsThatAreNotTheBuiltInExtension) {
  const Extension extension = open();
  testing::TestSigner stranger;
  // Same id and same entries, but Manifest equality depends on their order. The record is
  // therefore refused, and its message shows the same id twice.
  std::string reversed = changed_manifest([](Json& m) { std::reverse(m["files"].begin(), m["files"].end()); });
  // Every answer stands for the record itself. 65537 bytes is one more than kExtensionRecordLimit,
  // and the stranger signs the very manifest that would be accepted, so the key alone decides.
  const struct {
    std::string answer;
    std::string message;
  } cases[] = {
      {http_answer(404, "", ""), "the extension record is not published for this version."},
      {http_answer(503, "", ""), "The download server answered 503 for the extension record."},
      {http_answer(200, "", std::string(65537, ' ')), "The extension record is too large."},
      {http_answer(200, "", "{}"), "The published extension record is not understood."},
      {http_answer(200, "", envelope_text(stranger.envelope(build_.manifest_text()))),
       "The published extension is not accepted: The signature did not verify: signed with a key this app does not trust."},
      {http_answer(200, "", record(build_.manifest_text("4.7-000000000000"))),
       "The published Games extension (4.7-000000000000) is not the one this Elvast was built for (4.7-f284f2915464)."},
      {http_answer(200, "", record(reversed)),
       "The published Games extension (4.7-f284f2915464) is not the one this Elvast was built for (4.7-f284f2915464)."},
  };
  for (const auto& c : cases) {
    // One answer is enough, as each case has to end at the record, before a file is requested.
    TestTlsServer server({c.answer});
    EXPECT_EQ(install(server, extension).error(), c.message);
  }
  // The first address has the wrong scheme, the second no slash at its end.
  for (const char* address : {"http://127.0.0.1/", "https://127.0.0.1/x"}) {
    EXPECT_EQ(install_published_extension(extension, address, std::nullopt, [](auto, auto, auto&) {}).error(),
              "The extension address must start with https:// and end with /.");
  }
  EXPECT_FALSE(extension_installed(extension));
}

TEST_F(PublishedExtensionTest, FilesThatDoNotArriveAsListedInstallNothing) {
  const Extension extension = open();
  // The answers are for the first file, 17 bytes by the manifest. 100 bytes break the size limit,
  // "exit 1" has the right length and only the hash tells it apart, and the last is not there at
  // all.
  const struct {
    std::string player_answer;
    std::string message;
  } cases[] = {
      {http_answer(200, "", std::string(100, 'x')), "elvast-player.exe is larger than the extension says."},
      {http_answer(200, "", "#!/bin/sh\nexit 1\n"),
       "elvast-player.exe did not arrive as published (size or hash differ); nothing was installed."},
      {http_answer(404, "", ""), "elvast-player.exe is not published for this version."},
  };
  for (const auto& c : cases) {
    // The record is good here, so the failure must come from the player file; no answers are
    // queued for the other three.
    TestTlsServer server({http_answer(200, "", record(build_.manifest_text())), c.player_answer});
    EXPECT_EQ(install(server, extension).error(), c.message);
    EXPECT_FALSE(extension_installed(extension));
  }
  EXPECT_FALSE(fs::exists(*partial_extension_folder(extension) / "elvast-player.exe"));
}

// 1741338303 is 20154 whole days, which end at 2025-03-07, and 32703 seconds: 9 hours, 5 minutes
// and 3 seconds.
TEST(ExtensionTime, WholeSecondsInUtc) { EXPECT_EQ(utc_seconds_text(1741338303), "2025-03-07T09:05:03Z"); }

}  // namespace
}  // namespace elvast
