#pragma once
// For tests only: a Corvana store with one project, commits captured through
// a contribution, builds packaged into the artifact store and releases
// created from them.
#include <fstream>
#include <map>
#include <string>

#include "corvana/releases/artifacts/artifact_store.h"
#include "corvana/releases/store/release_creation.h"
#include "corvana/store/capture.h"
#include "corvana/store/store_test_fixture.h"

namespace elvast::corvana::testing {

class ReleaseTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    project_ = make_project("shop")["id"];
    work_ = start(project_)["id"];
  }

  // Captures the files (path to text) into the contribution and gives the new tip.
  std::string commit(const std::map<std::string, std::string>& files) {
    Json changes = Json::array();
    for (const auto& [path, text] : files) changes.push_back(Json{{"path", path}, {"text", text}});
    auto done = capture_contribution(store(), project_, work_, Json{{"files", changes}});
    if (!done) ADD_FAILURE() << done.error().message;
    return done ? (*done)["tip"].get<std::string>() : std::string();
  }

  // Packages a fresh build folder holding exactly these files.
  Artifact package(const std::map<std::string, std::string>& files) {
    const auto folder = folder_.path() / ("build-" + std::to_string(++builds_));
    for (const auto& [path, bytes] : files) {
      std::filesystem::create_directories((folder / path).parent_path());
      std::ofstream(folder / path, std::ios::binary) << bytes;
    }
    auto artifact = store_release_files(store(), folder);
    if (!artifact) ADD_FAILURE() << artifact.error().message;
    return artifact.value_or(Artifact{});
  }

  ReleaseRequest request(std::string source, Artifact artifact, std::vector<std::string> parents = {}) {
    ReleaseRequest request;
    request.name = "Build";
    request.parent_release_ids = std::move(parents);
    request.source_revision = std::move(source);
    request.artifact = std::move(artifact);
    request.entry = "index.html";
    request.checks = {{"behavior: the page opens", true}};
    return request;
  }

  std::expected<Release, ApiError> create(ReleaseRequest request, std::string_view project = {}) {
    return create_release(store(), project.empty() ? project_ : project, std::move(request), branches_);
  }

  Release created(ReleaseRequest request) {
    auto release = create(std::move(request));
    if (!release) ADD_FAILURE() << release.error().message;
    return release.value_or(Release{});
  }

  std::string project_;
  std::string work_;
  int builds_ = 0;
  DataBranchReader branches_;
};

}  // namespace elvast::corvana::testing
