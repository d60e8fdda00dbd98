/*
 * Tests opening, reusing, evicting and stopping releases with in-memory storage and data but real
 * servers on loopback ports. The fixture registers releases whose records agree with their stored
 * files, and each test then opens them through the shared registry. Results are checked in the
 * returned JSON, in the registry itself and, for some tests, by HTTP requests to the running
 * server. The refusal test starts from a valid record and spoils one thing at a time.
 */
#include "delivery/runtime/open_release.h"

#include <gtest/gtest.h>

#include "delivery/runtime/test_http.h"
#include "delivery/runtime/test_release_sources.h"

namespace elvast::delivery {
namespace {

class OpenReleaseTest : public ::testing::Test {
 protected:
  // Registers a release of the project whose data branch is in `branch_project`.
  std::string add_release(const std::string& id, const std::string& branch_project = "p1") {
    // The page holds the release's ID, so a response shows which release served it, and a test can
    // name one release's content to corrupt it.
    PackagedFiles files = storage_->add_files("index.html", {{"index.html", "<p>" + id + "</p>"}});
    Json manifest = Json::object();
    // Built from the same fingerprints as the artifact ID, so the ID worked out again on opening
    // matches the record.
    for (const auto& [path, fingerprint] : files.files) manifest[path] = file_fingerprint_json(fingerprint);
    storage_->add_release("p1", Json{{"id", id},
                                     {"name", "Release " + id},
                                     {"projectId", "p1"},
                                     {"runtime", {{"entry", "index.html"}}},
                                     {"artifact", {{"id", storage_->artifact_id(files)}, {"manifest", manifest}}},
                                     {"dataBranchId", data_->add_branch(branch_project)}});
    return id;
  }

  std::shared_ptr<testing::MemoryReleaseStorage> storage_ = std::make_shared<testing::MemoryReleaseStorage>();
  std::shared_ptr<testing::MemoryAppData> data_ = std::make_shared<testing::MemoryAppData>();
  // Must stay below the two stores: members are initialised in declaration order, and this one
  // copies their pointers.
  ServedReleases served_{storage_, data_};
};

TEST_F(OpenReleaseTest, ServesTheReleaseOnceAndAnswersWhereItRuns) {
  add_release("rel_a");
  auto first = open_release(served_, "p1", "rel_a");
  ASSERT_TRUE(first) << first.error().message;
  const Json& runtime = (*first)["runtime"];
  const std::uint16_t port = runtime["port"];
  EXPECT_EQ(runtime["url"], "http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ((*first)["launch"], (Json{{"kind", "site"}, {"url", runtime["url"]}}));
  EXPECT_EQ(runtime["state"], "running");
  EXPECT_EQ((*first)["release"]["id"], "rel_a");
  auto page = testing::exchange(port, "GET / HTTP/1.1\r\n" + testing::host_header(port) + "\r\n");
  EXPECT_TRUE(page && page->ends_with("<p>rel_a</p>"));

  // Equal runtime JSON includes the port and startedAt, so it shows the same server was reused,
  // not a new one started.
  auto again = open_release(served_, "p1", "rel_a");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["runtime"], runtime);
  EXPECT_EQ(served_.servers.size(), 1u);

  // The state and the stop read the registry the open filled.
  EXPECT_EQ(served_release_runtime(served_, "rel_a"), runtime);
  // The second round finds nothing to stop and must give the same answer.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(stop_served_release(served_, "rel_a"), (Json{{"state", "stopped"}}));
  EXPECT_EQ(served_release_runtime(served_, "rel_a"), (Json{{"state", "stopped"}}));
  // The port no longer accepts connections once the stop has returned.
  EXPECT_EQ(testing::connect_loopback(port), -1);
}

// The program's views hear each running server's origin and key before the
// page that opens a release has its answer, and the key opens that server's
// data; a stopped server's key is taken back.
TEST_F(OpenReleaseTest, TheViewsAreToldTheKeyOfEveryRunningServer) {
  // Each entry is the full list after one change, not just the difference.
  std::vector<std::vector<ReleaseAccess>> told;
  served_.on_access_changed = [&told](std::vector<ReleaseAccess> access) { told.push_back(std::move(access)); };
  add_release("rel_a");
  add_release("rel_b");
  const std::uint16_t port = open_release(served_, "p1", "rel_a").value()["runtime"]["port"];
  ASSERT_EQ(told.size(), 1u);
  ASSERT_EQ(told[0].size(), 1u);
  EXPECT_EQ(told[0][0].origin, "http://127.0.0.1:" + std::to_string(port));
  // Leaves out the blank line that ends the head, so each request below can add the key header or
  // end at once.
  const std::string data = "GET /elvast/data/ HTTP/1.1\r\n" + testing::host_header(port);
  EXPECT_TRUE(testing::exchange(port, data + "\r\n")->starts_with("HTTP/1.1 403 "));
  EXPECT_TRUE(testing::exchange(port, data + "Elvast-Release-Key: " + told[0][0].key + "\r\n\r\n")
                  ->starts_with("HTTP/1.1 200 OK"));

  ASSERT_TRUE(open_release(served_, "p1", "rel_a"));
  EXPECT_EQ(told.size(), 1u) << "a reopened release keeps its server and key";
  ASSERT_TRUE(open_release(served_, "p1", "rel_b"));
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].size(), 2u);
  EXPECT_NE(told[1][0].key, told[1][1].key);
  // Stopping reports the shorter list, in which only rel_b's server is left.
  stop_served_release(served_, "rel_a");
  ASSERT_EQ(told.size(), 3u);
  ASSERT_EQ(told[2].size(), 1u);
  EXPECT_NE(told[2][0].origin, "http://127.0.0.1:" + std::to_string(port));
}

TEST_F(OpenReleaseTest, TheSeventhEvictsTheLeastRecentlyOpened) {
  std::uint16_t first_port = 0;
  // Fills the registry to its limit, opening rel_0 first and rel_5 last.
  for (int i = 0; i < 6; ++i) {
    add_release("rel_" + std::to_string(i));
    auto opened = open_release(served_, "p1", "rel_" + std::to_string(i));
    ASSERT_TRUE(opened);
    if (i == 0) first_port = (*opened)["runtime"]["port"];
  }
  ASSERT_TRUE(open_release(served_, "p1", "rel_0"));  // now rel_1 is the oldest
  add_release("rel_6");
  ASSERT_TRUE(open_release(served_, "p1", "rel_6"));
  EXPECT_EQ(served_.servers.size(), 6u);
  EXPECT_FALSE(served_.servers.contains("rel_1"));
  // The unchanged port shows that rel_0 kept its server and was not evicted and started again.
  EXPECT_EQ(served_.servers.at("rel_0").port, first_port);

  // A release that then fails its checks has still made room.
  Json broken{{"id", "rel_bad"}, {"projectId", "p1"}, {"artifact", {{"manifest", 5}}}};
  storage_->add_release("p1", broken);
  EXPECT_EQ(open_release(served_, "p1", "rel_bad").error(),
            api_error(409, "The release has no readable artifact manifest."));
  EXPECT_EQ(served_.servers.size(), 5u);
}

TEST_F(OpenReleaseTest, RefusesWhatDoesNotMatchItsRecord) {
  EXPECT_EQ(open_release(served_, "p1", "rel_missing").error().status, 404);
  // The release belongs to p1 but its branch to p2. Everything else is valid, so the open gets as
  // far as the project comparison.
  add_release("rel_other_data", "p2");
  EXPECT_EQ(open_release(served_, "p1", "rel_other_data").error(),
            api_error(404, "The release data is not in this project."));

  add_release("rel_x");
  // A valid record to copy. Each variant gets its own ID and one fault, so the error can come only
  // from that fault.
  Json release = storage_->read_release_json("p1", "rel_x").value();
  Json wrong_entry = release;
  wrong_entry["id"] = "rel_entry";
  wrong_entry["runtime"]["entry"] = "missing.html";
  storage_->add_release("p1", wrong_entry);
  EXPECT_EQ(open_release(served_, "p1", "rel_entry").error(), api_error(409, "The release manifest or entry changed."));
  Json no_entry = release;
  no_entry["id"] = "rel_no_entry";
  no_entry["runtime"] = Json::object();
  storage_->add_release("p1", no_entry);
  EXPECT_EQ(open_release(served_, "p1", "rel_no_entry").error(), api_error(409, "The web entry is missing."));
  Json no_branch = release;
  no_branch["id"] = "rel_no_branch";
  no_branch.erase("dataBranchId");
  storage_->add_release("p1", no_branch);
  EXPECT_EQ(open_release(served_, "p1", "rel_no_branch").error(),
            api_error(409, "This release has no isolated data branch."));
  // Comes last because the variants above list the same file. The missing branch is noticed only
  // after the stored files pass, so earlier damage would hide that error.
  storage_->corrupt("<p>rel_x</p>");
  EXPECT_EQ(open_release(served_, "p1", "rel_x").error().status, 409);
  // No failed open may leave an entry behind.
  EXPECT_TRUE(served_.servers.empty());
}

}  // namespace
}  // namespace elvast::delivery
