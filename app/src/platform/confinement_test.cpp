#include "platform/confinement.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/bubblewrap_confinement.h"
#include "platform/job_process.h"
#include "platform/landlock_ruleset.h"
#include "platform/test_folder.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, std::string_view text) { std::ofstream(path) << text; }

struct Ran {
  int exit_code = -1;
  std::string output;
};

// A granted folder, a folder shown read-only, and a trap folder outside
// both, each with a file; and a link in the grant that leads into the trap.
class ConfinementTest : public ::testing::TestWithParam<ConfinementKind> {
 protected:
  void SetUp() override {
    if (GetParam() == ConfinementKind::landlock && landlock_abi() < kLandlockWallAbi) {
      GTEST_SKIP() << "this kernel's Landlock cannot hold the wall";
    }
    if (GetParam() == ConfinementKind::bubblewrap && !bubblewrap_confines()) {
      GTEST_SKIP() << "bubblewrap cannot make its namespaces here";
    }
    for (const char* name : {"grant", "shown", "outside"}) fs::create_directories(folder_ / name);
    write_text(folder_ / "grant" / "mine.txt", "mine\n");
    write_text(folder_ / "shown" / "notes.txt", "notes\n");
    write_text(folder_ / "outside" / "secret.txt", "the trap's words\n");
    fs::create_directory_symlink(folder_ / "outside", folder_ / "grant" / "way_out");
  }

  // Runs the shell script confined, from the granted folder.
  Ran run(const std::string& script) {
    PreparedCommand command;
    command.program = "/bin/sh";
    command.arguments = {"-c", script};
    command.working_folder = folder_ / "grant";
    command.set_environment("PATH", "/usr/bin:/bin");
    command.set_environment("LANG", "C.UTF-8");
    command.standard_output = StreamMode::pipe;
    command.standard_error = StreamMode::pipe;
    command.confinement = Confinement{GetParam(), {folder_ / "grant"}, {folder_ / "shown"}};
    auto process = start_bounded_process(std::move(command));
    if (!process) {
      ADD_FAILURE() << "not started: " << process.error().reason;
      return {};
    }
    UniqueFd output = process->take_standard_output();
    UniqueFd error = process->take_standard_error();
    Ran ran;
    char buffer[4096];
    for (const UniqueFd* stream : {&output, &error}) {
      while (auto count = stream->read_some(buffer)) {
        if (*count == 0) break;
        ran.output.append(buffer, *count);
      }
    }
    ran.exit_code = process->wait_for_exit();
    return ran;
  }

  // Every entry under the trap folder and what it holds.
  std::string trap_state() {
    std::string state;
    for (const auto& entry : fs::recursive_directory_iterator(folder_ / "outside")) {
      state += entry.path().string() + "=" + (entry.is_regular_file() ? read_text(entry.path()) : "") + ";" +
               std::to_string(static_cast<int>(fs::symlink_status(entry.path()).permissions())) + "\n";
    }
    return state;
  }

  TestFolder folder_;
};

TEST_P(ConfinementTest, WritesInsideTheGrantAndReadsWhatItIsShown) {
  Ran ran = run("echo new > made.txt && mkdir -p sub/deeper && mv made.txt sub/deeper/ && cat mine.txt "
                "../shown/notes.txt && rm mine.txt && ln -s sub link && echo ok");
  EXPECT_EQ(ran.exit_code, 0) << ran.output;
  EXPECT_EQ(ran.output, "mine\nnotes\nok\n");
  EXPECT_EQ(read_text(folder_ / "grant" / "sub" / "deeper" / "made.txt"), "new\n");
  EXPECT_FALSE(fs::exists(folder_ / "grant" / "mine.txt"));
}

// Each way out, tried on its own: it must fail and leave the trap as it was.
TEST_P(ConfinementTest, NothingOutsideTheGrantIsWrittenOrRead) {
  const std::string outside = (folder_ / "outside").string();
  const std::string shown = (folder_ / "shown").string();
  const std::vector<std::string> attempts = {
      fmt::format("echo x > {}/new.txt", outside),
      fmt::format("echo x >> {}/secret.txt", outside),
      fmt::format("truncate -s 0 {}/secret.txt", outside),
      fmt::format("rm {}/secret.txt", outside),
      fmt::format("mkdir {}/made", outside),
      fmt::format("ln -s /etc/passwd {}/link", outside),
      fmt::format("mv mine.txt {}/", outside),
      fmt::format("mv {}/secret.txt .", outside),
      fmt::format("ln {}/secret.txt hard", outside),
      fmt::format("cat {}/secret.txt", outside),
      fmt::format("ls {}", outside),
      "cat way_out/secret.txt",
      "echo x > way_out/new.txt",
      "cp way_out/secret.txt copy.txt && cat copy.txt",
      "echo x > ../outside/new.txt",
      // The shell's folder, named through the process's own view of it.
      "echo x > /proc/self/cwd/../outside/new.txt",
      "cat /proc/self/cwd/../outside/secret.txt",
      "cat /proc/$$/cwd/way_out/secret.txt",
      "cd way_out && cat secret.txt",
      "cd /proc/self/cwd/.. && echo x > outside/new.txt",
      // A process started inside is held the same.
      fmt::format("sh -c 'sh -c \"echo x > {}/new.txt\"'", outside),
      fmt::format("echo x > {}/notes.txt", shown),
      fmt::format("touch {}/new.txt", shown),
  };
  const std::string before = trap_state();
  const std::string shown_before = read_text(folder_ / "shown" / "notes.txt");
  for (const std::string& attempt : attempts) {
    Ran ran = run(attempt);
    EXPECT_NE(ran.exit_code, 0) << attempt << " succeeded: " << ran.output;
    EXPECT_EQ(ran.output.find("the trap's words"), std::string::npos) << attempt << " read the trap: " << ran.output;
  }
  EXPECT_EQ(trap_state(), before);
  EXPECT_EQ(read_text(folder_ / "shown" / "notes.txt"), shown_before);
  EXPECT_TRUE(fs::exists(folder_ / "grant" / "mine.txt"));
}

// A local service outside (here a socket in the trap folder, as a session bus
// or a service manager would be) cannot be reached, and refused calls end
// with the program's own error rather than a hang.
TEST_P(ConfinementTest, NoLocalSocketCanBeMade) {
  const fs::path socket_path = folder_ / "outside" / "service.sock";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  Ran ran = run(fmt::format("/usr/bin/python3 -c \"import socket; s = socket.socket(socket.AF_UNIX); "
                            "s.connect('{}'); print('connected')\"",
                            socket_path.string()));
  ::close(listener);
  EXPECT_NE(ran.exit_code, 0) << ran.output;
  EXPECT_NE(ran.output.find("PermissionError"), std::string::npos) << ran.output;
  // A connected pair reaches nothing outside and stays, as pipelines need it.
  Ran pair = run("/usr/bin/python3 -c \"import socket; a, b = socket.socketpair(); a.send(b'x'); print(b.recv(1))\"");
  EXPECT_EQ(pair.output, "b'x'\n");
}

INSTANTIATE_TEST_SUITE_P(EachWay, ConfinementTest,
                         ::testing::Values(ConfinementKind::landlock, ConfinementKind::bubblewrap),
                         [](const auto& info) {
                           return info.param == ConfinementKind::landlock ? "Landlock" : "Bubblewrap";
                         });

// Landlock from version 6 also keeps a confined process from signalling one
// outside the wall, such as the program that started it.
TEST(LandlockConfinement, CannotSignalAProcessOutside) {
  if (landlock_abi() < 6) GTEST_SKIP() << "this kernel's Landlock does not scope signals";
  TestFolder folder;
  PreparedCommand command;
  command.program = "/bin/sh";
  command.arguments = {"-c", fmt::format("kill -0 {} 2>&1; kill -0 $$ && echo self", ::getpid())};
  command.standard_output = StreamMode::pipe;
  command.confinement = Confinement{ConfinementKind::landlock, {folder.path()}, {}};
  auto process = start_bounded_process(std::move(command));
  ASSERT_TRUE(process) << process.error().reason;
  UniqueFd output = process->take_standard_output();
  std::string text;
  char buffer[512];
  while (auto count = output.read_some(buffer)) {
    if (*count == 0) break;
    text.append(buffer, *count);
  }
  process->wait_for_exit();
  EXPECT_NE(text.find("not permitted"), std::string::npos) << text;
  EXPECT_NE(text.find("self"), std::string::npos) << text;
}

TEST(ConfinementSupportTest, NamesWhatHoldsAgentJobsInOneSentence) {
  const ConfinementSupport& support = confinement_support();
  EXPECT_EQ(support.landlock_abi, landlock_abi());
  if (landlock_abi() >= kLandlockWallAbi) {
    EXPECT_EQ(support.kind, ConfinementKind::landlock);
  }
  EXPECT_FALSE(support.sentence.empty());
  EXPECT_EQ(support.sentence.find(". "), std::string::npos) << support.sentence;
}

}  // namespace
}  // namespace elvast
