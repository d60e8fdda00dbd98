/*
 * Lets tests run sync passes between real Memory stores and a fake workspace process. A test
 * starts one FakeWorkspace and builds one or more Profiles on it, all signed in as the same
 * account, so two Profiles act as two computers sharing a workspace. Records go in through a
 * Profile's store, a pass moves them, and the fake is steered or inspected over the same kind of
 * transport that sync uses.
 */
#pragma once
// Test fixture: the fake hosted workspace (tests/fakes/workspace) as a child
// of the test, and profiles whose real Memory stores sync through it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/temp_folder.h"
#include "core/test_support.h"
#include "memory/records/record_create.h"
#include "memory/store/actor.h"
#include "memory/sync/memory_sync.h"
#include "memory/sync/sync_pass.h"
#include "platform/test_fake_service.h"

namespace elvast::memory::testing {

// The same id goes into the sign-in header, the client's account answer and the session given to
// sync, so the three agree.
inline constexpr std::string_view kAccount = "acct-1";
inline constexpr std::string_view kToken = "workspace-token";

class FakeWorkspace {
 public:
  FakeWorkspace() : origin_(process_.origin()), certificate_(process_.hello()["certificate"].get<std::string>()) {}

  const std::string& origin() const { return origin_; }
  const std::string& certificate() const { return certificate_; }

  // A transport signed in as the fake's account (or as nobody).
  std::shared_ptr<WorkspaceTransport> transport(bool signed_in = true) const {
    // Captures the flag by value because the transport keeps the callback after this function has
    // returned.
    SignInHeaders sign_in = [signed_in]() -> std::expected<HeaderList, std::string> {
      if (!signed_in) return std::unexpected("nobody is signed in");
      return HeaderList{{"Authorization", "Bearer " + std::string(kToken)}, {"X-Elvast-Account", std::string(kAccount)}};
    };
    return WorkspaceTransport::create(origin_, std::move(sign_in), certificate_).value();
  }

  Json control(const Json& body) const { return fake_request("POST", "/fake/control", body); }
  Json state() const { return fake_request("GET", "/fake/state", std::nullopt); }

 private:
  Json fake_request(std::string method, std::string path, const std::optional<Json>& body) const {
    WorkspaceRequest request{std::move(method), origin_ + path};
    if (body) {
      request.body = body->dump();
      request.content_type = "application/json";
    }
    auto answer = transport()->send(request);
    EXPECT_TRUE(answer) << answer.error().message;
    // A failed send marks the test as failed but does not stop it; the caller then gets null. The
    // answer's status is not checked here.
    return answer ? read_workspace_answer(*answer).value : Json(nullptr);
  }

  // Must stay the first member: the constructor fills the origin and the certificate from the
  // running process, and members are initialised in declaration order.
  elvast::testing::FakeServiceProcess process_{"elvast_fake_workspace"};
  std::string origin_;
  std::string certificate_;
};

// One computer: a data folder, its Memory store and its sync service.
struct Profile {
  explicit Profile(const FakeWorkspace& workspace) {
    store = open_memory_store(folder / "memory", "me").value();
    client = make_hosted_workspace_client(workspace.transport(), [] { return std::string(kAccount); });
    sync = create_memory_sync(workspace.origin(), store, client, [] {
      return std::expected<Json, std::string>(Json{{"id", kAccount}, {"email", "person@example.test"}});
    });
  }

  std::string create(const Json& description) const {
    auto created = create_record(*store, description, Actor{});
    EXPECT_TRUE(created) << created.error().message;
    // On failure the test is marked failed and continues with an empty id.
    return created ? (*created)["id"].get<std::string>() : std::string();
  }

  Json pass() const {
    auto summary = run_sync_pass(*sync);
    EXPECT_TRUE(summary) << summary.error().message;
    return summary ? *summary : Json(nullptr);
  }

  // Declared before the store so that the folder exists when the store is opened in it and is
  // destroyed after this struct's handles to the store, client and service are released.
  TempFolder folder;
  std::shared_ptr<MemoryStore> store;
  std::shared_ptr<WorkspaceClient> client;
  std::shared_ptr<MemorySync> sync;
};

}  // namespace elvast::memory::testing
