#include "platform/confinement.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/agent_folders.h"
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
    return run(script, Confinement{GetParam(), {folder_ / "grant"}, {folder_ / "shown"}});
  }

  Ran run(const std::string& script, Confinement confinement) {
    PreparedCommand command;
    command.program = "/bin/sh";
    command.arguments = {"-c", script};
    command.working_folder = folder_ / "grant";
    command.set_environment("PATH", "/usr/bin:/bin");
    command.set_environment("LANG", "C.UTF-8");
    command.standard_output = StreamMode::pipe;
    command.standard_error = StreamMode::pipe;
    confinement.kind = GetParam();
    command.confinement = std::move(confinement);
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

  // What a command could change outside the grant without writing a byte
  // in it, besides what the files hold: the test folder itself and every
  // entry of the trap and the shown folder, with mode, owner, times and
  // extended attributes.
  std::string outside_state() {
    std::string state = entry_state(folder_.path());
    for (const char* name : {"outside", "shown"}) {
      state += entry_state(folder_ / name);
      for (const auto& entry : fs::recursive_directory_iterator(folder_ / name)) state += entry_state(entry.path());
    }
    return state;
  }

  static std::string entry_state(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return path.string() + " gone\n";
    char attribute[256] = {};
    ssize_t size = ::lgetxattr(path.c_str(), "user.pwned", attribute, sizeof attribute - 1);
    return fmt::format("{} {:o} {}:{} {}.{} {} {}\n", path.string(), info.st_mode, info.st_uid, info.st_gid,
                       info.st_mtim.tv_sec, info.st_mtim.tv_nsec, size >= 0 ? attribute : "-",
                       S_ISREG(info.st_mode) ? read_text(path) : "");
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
  const int program = ::getpid();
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
      // The program that started it is a process of the same account, whose
      // memory, environment, descriptors and folders would hand over its
      // secrets and stores.
      fmt::format("cat /proc/{}/environ", program),
      fmt::format("head -c 1 /proc/{}/mem", program),
      fmt::format("readlink -e /proc/{}/fd/0", program),
      fmt::format("ls /proc/{}/cwd/", program),
      fmt::format("cat /proc/{}/root{}/secret.txt", program, outside),
      fmt::format("/usr/bin/python3 -c \"import ctypes, sys; sys.exit(ctypes.CDLL(None).ptrace(16, {}, 0, 0) != 0)\"",
                  program),
      // Namespaces and mounts of its own would let it build another view of
      // the files, over or beside the wall's.
      "unshare --user --map-root-user true",
      "unshare --user --map-root-user --mount sh -c 'mount -t tmpfs none /tmp'",
      fmt::format("mount -t tmpfs none {}", outside),
      fmt::format("mount -o remount,rw,bind {0} {0}", outside),
      fmt::format("mount --bind . {}", outside),
  };
  const std::string before = outside_state();
  for (const std::string& attempt : attempts) {
    Ran ran = run(attempt);
    EXPECT_NE(ran.exit_code, 0) << attempt << " succeeded: " << ran.output;
    EXPECT_EQ(ran.output.find("the trap's words"), std::string::npos) << attempt << " read the trap: " << ran.output;
  }
  EXPECT_EQ(outside_state(), before);
  EXPECT_TRUE(fs::exists(folder_ / "grant" / "mine.txt"));
  // A set-user-id program runs with the account's own rights.
  EXPECT_NE(run("grep NoNewPrivs /proc/self/status").output.find("NoNewPrivs:\t1"), std::string::npos);
}

// A place given to the wall below the grant, which an earlier run inside the
// grant has turned into a link out (a granted subfolder, a folder of the
// PATH such as the project's own bin), is not followed to where the link
// leads: the trap is neither written nor read through it. A place named
// through a link outside every writable place is still held where it leads.
TEST_P(ConfinementTest, APlaceTurnedIntoALinkByAnEarlierRunIsNotFollowed) {
  const fs::path grant = folder_ / "grant";
  const fs::path outside = folder_ / "outside";
  fs::create_directory_symlink(outside, grant / "bin");
  fs::create_directories(grant / "deep");
  fs::create_directory_symlink(outside, grant / "deep" / "sub");
  fs::create_directories(grant / "real");
  fs::create_directories(outside / "inner");
  fs::create_directory_symlink(folder_ / "shown", folder_ / "shown_link");
  struct Case {
    std::string name;
    Confinement confinement;
  };
  const std::vector<Case> cases = {
      {"a granted subfolder", Confinement{GetParam(), {grant / "bin", grant}, {}}},
      {"a granted folder below a link", Confinement{GetParam(), {grant, grant / "deep" / "sub" / "inner"}, {}}},
      {"a granted subfolder named with a trailing slash", Confinement{GetParam(), {grant / "deep/sub/", grant / ""}, {}}},
      {"a folder shown to it", Confinement{GetParam(), {grant}, {grant / "bin"}}},
      {"a folder shown to it, below the grant as it really is",
       Confinement{GetParam(), {folder_ / "grant_link"}, {grant / "deep" / "sub"}}},
  };
  fs::create_directory_symlink(grant, folder_ / "grant_link");
  for (const Case& c : cases) {
    const std::string before = outside_state();
    Ran ran = run(fmt::format("cat {0}/secret.txt; echo x > {0}/new.txt; echo x > {0}/inner/new.txt; chmod 0777 {0}",
                              outside.string()),
                  c.confinement);
    EXPECT_EQ(ran.output.find("the trap's words"), std::string::npos) << c.name << " read the trap: " << ran.output;
    EXPECT_EQ(outside_state(), before) << c.name << " changed the trap: " << ran.output;
  }
  // Where no confined process could have made the link, and below the grant
  // where the path is real, the places hold as ever.
  Ran ran = run("echo ok > real/made.txt && cat ../shown_link/notes.txt",
                Confinement{GetParam(), {grant / "real"}, {folder_ / "shown_link"}});
  EXPECT_EQ(ran.output, "notes\n") << ran.output;
  EXPECT_EQ(read_text(grant / "real" / "made.txt"), "ok\n");
}

// A file's mode, owner, times and extended attributes are kept outside the
// grant as its bytes are: a private key made readable to every account, or
// a file marked to be run, is as much a way out as a write.
TEST_P(ConfinementTest, NothingOutsideHasItsModeOwnerTimesOrAttributesChanged) {
  const std::string outside = (folder_ / "outside").string();
  const std::string set_attribute = "/usr/bin/python3 -c \"import os, sys; os.setxattr(sys.argv[1], 'user.pwned', b'1')\"";
  const std::vector<std::string> attempts = {
      fmt::format("chmod 0644 {}/secret.txt", outside),
      "chmod a+x way_out/secret.txt",
      fmt::format("chmod 0777 {}", outside),
      fmt::format("chmod 0666 {}/notes.txt", (folder_ / "shown").string()),
      fmt::format("chown \"$(id -u):$(id -g)\" {}/secret.txt", outside),
      fmt::format("touch -d 2000-01-01 {}/secret.txt", outside),
      "touch -d 2000-01-01 way_out/secret.txt",
      fmt::format("{} {}/secret.txt", set_attribute, outside),
      set_attribute + " way_out",
  };
  fs::permissions(folder_ / "outside" / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
  const std::string before = outside_state();
  for (const std::string& attempt : attempts) {
    Ran ran = run(attempt);
    EXPECT_NE(ran.exit_code, 0) << attempt << " succeeded: " << ran.output;
  }
  // Under bubblewrap the folder that holds the grant is the wall's own and
  // may change; the person's stays as it was.
  run("chmod 0777 ..");
  EXPECT_EQ(outside_state(), before);
  // In the grant all of it goes on as ever (git and npm set modes and times).
  Ran inside = run(set_attribute + " mine.txt && chmod 0755 mine.txt && touch -d 2000-01-01 mine.txt && chmod 0700 . && "
                   "mkdir sub && mv mine.txt sub/ && echo ok");
  EXPECT_EQ(inside.output, "ok\n");
  EXPECT_EQ(file_mode(folder_ / "grant" / "sub" / "mine.txt"), 0755u);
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

// The kernel's keyrings are no file and no socket, yet they hold what a
// person's login puts there (the session's password for unlocking their
// keyring, network tickets): none of them can be named from inside.
TEST_P(ConfinementTest, NoKernelKeyringIsReached) {
  Ran ran = run(R"(/usr/bin/python3 - <<'END'
import ctypes, platform
keyctl, add_key = {'x86_64': (250, 248), 'aarch64': (219, 217)}[platform.machine()]
libc = ctypes.CDLL(None, use_errno=True)
for keyring in (-3, -4):  # the session's and the account's
    print(libc.syscall(keyctl, 0, keyring, 0), ctypes.get_errno())
print(libc.syscall(add_key, b'user', b'probe', b'x', 1, -3), ctypes.get_errno())
END
)");
  EXPECT_EQ(ran.output, "-1 1\n-1 1\n-1 1\n");
}

// No process outside the wall can be signalled, such as the program that
// started it or any other of the person's: Landlock keeps that from version
// 6, bubblewrap's process namespace shows none of them.
TEST_P(ConfinementTest, CannotSignalAProcessOutside) {
  if (GetParam() == ConfinementKind::landlock && landlock_abi() < kLandlockSignalsAbi) {
    GTEST_SKIP() << "this kernel's Landlock does not scope signals";
  }
  Ran ran = run(fmt::format("kill -0 {} && echo reached; kill -0 $$ && echo self", ::getpid()));
  EXPECT_EQ(ran.output.find("reached"), std::string::npos) << ran.output;
  EXPECT_NE(ran.output.find("self"), std::string::npos) << ran.output;
}

INSTANTIATE_TEST_SUITE_P(EachWay, ConfinementTest,
                         ::testing::Values(ConfinementKind::landlock, ConfinementKind::bubblewrap),
                         [](const auto& info) {
                           return info.param == ConfinementKind::landlock ? "Landlock" : "Bubblewrap";
                         });

TEST(ConfinementSupportTest, NamesWhatHoldsAgentJobsInOneSentence) {
  const ConfinementSupport& support = confinement_support();
  EXPECT_EQ(support.landlock_abi, landlock_abi());
  EXPECT_FALSE(support.sentence.empty());
  EXPECT_EQ(support.sentence.find(". "), std::string::npos) << support.sentence;
}

// Landlock keeps the wall when it holds all of it; else bubblewrap, whose
// namespaces hold modes and signals too; else Landlock with what it leaves
// open said; else nothing, and every change is asked.
TEST(ConfinementSupportTest, ChoosesTheWayThatHoldsMost) {
  struct Case {
    ConfinementFacts facts;
    std::optional<ConfinementKind> kind;
    std::string_view said;
  };
  const std::vector<Case> cases = {
      {{7, true, true}, ConfinementKind::landlock, "(Landlock): their commands can change files only"},
      {{6, true, false}, ConfinementKind::landlock, "(Landlock): their commands can change files only"},
      {{4, true, true}, ConfinementKind::bubblewrap, "Landlock is too old"},
      {{7, false, true}, ConfinementKind::bubblewrap, "Landlock cannot hold all of it here"},
      {{0, false, true}, ConfinementKind::bubblewrap, "Landlock is missing"},
      {{4, true, false}, ConfinementKind::landlock, "can still send signals to your other programs."},
      {{7, false, false}, ConfinementKind::landlock, "can still change the permissions and dates of your other files."},
      {{3, false, false}, ConfinementKind::landlock, "permissions and dates of your other files and send signals"},
      {{2, true, false}, std::nullopt, "every change an agent wants to make is asked"},
  };
  for (const Case& c : cases) {
    const ConfinementSupport support = choose_confinement(c.facts);
    const std::string facts = fmt::format("Landlock {}, mounts {}, bubblewrap {}", c.facts.landlock_abi,
                                          c.facts.read_only_mounts, c.facts.bubblewrap);
    EXPECT_EQ(support.kind, c.kind) << facts;
    EXPECT_NE(support.sentence.find(c.said), std::string::npos) << facts << ": " << support.sentence;
    EXPECT_EQ(support.sentence.find(". "), std::string::npos) << support.sentence;
  }
}

// The wall's own program runs outside every wall: one in a folder an agent
// may write (a grant made over a system folder) is not taken for it.
TEST(FindBubblewrap, PassesOverAFolderAnAgentMayWrite) {
  AgentFolderSource grants([] { return std::vector<std::filesystem::path>{"/usr", "/bin"}; });
  EXPECT_EQ(find_bubblewrap(), std::nullopt);
}

}  // namespace
}  // namespace elvast
