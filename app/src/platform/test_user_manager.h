#pragma once
// For tests only: a session bus of the test's own with the fake service
// manager of tests/fakes/user_manager on it. While the object lives, this
// process's DBUS_SESSION_BUS_ADDRESS names that bus, so every bounded start
// asks the fake for its scope.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/temp_folder.h"
#include "core/test_support.h"
#include "platform/environment_override.h"
#include "platform/job_process.h"

extern char** environ;

namespace elvast::testing {

// The test's own environment: an ordinary-user run names its account to the
// name service through it, which the bus needs.
inline void pass_own_environment(PreparedCommand& command) {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) command.set_environment(text.substr(0, equals), text.substr(equals + 1));
  }
}

// A message bus of the test's own, and nothing on it.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    PreparedCommand command;
    command.program = "/usr/bin/dbus-daemon";
    command.arguments = {"--session", "--nofork", "--nopidfile", "--address=" + address()};
    pass_own_environment(command);
    // It complains of limits it may not raise for an ordinary account.
    command.standard_error = StreamMode::null;
    daemon_.emplace(start_bounded_process(std::move(command)).value());
    struct stat attributes {};
    for (int attempt = 0; attempt < 500 && ::stat((folder_ / "bus").c_str(), &attributes) != 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    address_.emplace("DBUS_SESSION_BUS_ADDRESS", address());
  }

  std::string address() const { return "unix:path=" + (folder_ / "bus").string(); }

 private:
  TempFolder folder_;
  std::optional<JobProcess> daemon_;
  std::optional<EnvironmentOverride> address_;
};

struct FakeUserManagerOptions {
  std::string answer = "done";  // "done", "failed", "silent" or "refuse"
  bool cgroups = true;          // make the scopes' groups where it can
};

class FakeUserManager {
 public:
  explicit FakeUserManager(const FakeUserManagerOptions& options = {}) {
    PreparedCommand command;
    command.program = helper_program("fake_user_manager");
    command.arguments = {"--record", (record_ / "calls.jsonl").string(), "--answer", options.answer};
    if (options.cgroups) command.arguments.push_back("--cgroups");
    pass_own_environment(command);
    command.set_environment("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    command.standard_input = StreamMode::pipe;
    command.standard_output = StreamMode::pipe;
    command.standard_error = StreamMode::inherit;
    // Not a bounded job of its own: the groups it makes must not nest in one.
    manager_.emplace(start_bounded_process(std::move(command)).value());
    input_ = manager_->take_standard_input();
    UniqueFd output = manager_->take_standard_output();
    std::string line;
    char byte;
    while (output.read_some({&byte, 1}).value_or(0) == 1 && byte != '\n') line.push_back(byte);
    ready_ = line == R"({"ready":true})";
  }

  ~FakeUserManager() {
    input_.reset();
    manager_->wait_for_exit();
  }

  bool ready() const { return ready_; }

  // Every call the fake took, in order.
  std::vector<Json> calls() const {
    std::vector<Json> calls;
    std::istringstream lines(read_test_file(record_ / "calls.jsonl"));
    for (std::string line; std::getline(lines, line);) calls.push_back(read_json(line).value());
    return calls;
  }

 private:
  PrivateSessionBus bus_;
  TempFolder record_;
  std::optional<JobProcess> manager_;
  UniqueFd input_;
  bool ready_ = false;
};

}  // namespace elvast::testing
