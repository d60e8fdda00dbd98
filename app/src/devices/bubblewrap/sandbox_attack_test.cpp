// Attacks from inside a real sandbox on this computer, each of which must
// fail: the sandbox's programs are anyone's, and whatever they do stays in
// the sandbox. They run as this program's account (root on the test
// machines) and again as an ordinary account.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <stdio.h>
#include <sys/stat.h>
#include <linux/sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "core/try.h"
#include "devices/bubblewrap/test_sandbox.h"
#include "devices/protocol/guest_channel.h"
#include "devices/protocol/sandbox_files.h"
#include "devices/protocol/terminal_sessions.h"
#include "devices/protocol/test_local_socket.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

using SandboxAttack = testing::SandboxTest;

// The attacks made once the sandbox runs, through its channel.
using SandboxAttackInside = testing::StartedSandboxTest;

// The channel's socket lives in a folder of this computer that the sandbox
// never sees: nothing inside can replace it with a link to another socket of
// the person's account, and nothing planted beside it outlasts a start or a
// stop.
TEST_F(SandboxAttack, TheChannelIsOutOfTheSandboxsReachAndNothingPlantedBesideItIsUsed) {
  const fs::path channel_folder = machine_.disk_path.parent_path() / "channel";
  fs::create_directories(channel_folder);
  UniqueFd decoy = testing::listening_socket_at(data_ / "decoy.sock");
  fs::create_symlink(data_ / "decoy.sock", channel_folder / "guest.sock");
  std::ofstream(channel_folder / "planted") << "x";

  auto channel = started_sandbox();
  if (skipped_) GTEST_SKIP() << *skipped_;
  ASSERT_TRUE(channel);
  EXPECT_FALSE(testing::connection_waiting(decoy, 0)) << "the planted link was never followed";
  EXPECT_FALSE(fs::exists(channel_folder / "planted"));
  EXPECT_FALSE(fs::is_symlink(channel_folder / "guest.sock"));

  // Inside, no socket file stands anywhere to be replaced, and the shells
  // hold no socket of the channel.
  EXPECT_EQ(run(*channel, "sh -c 'find / -path /proc -prune -o -path /usr -prune -o -type s -print 2>/dev/null; "
                          "for fd in /proc/$$/fd/*; do readlink $fd; done | grep -c socket:'"),
            "0\n");
  ASSERT_TRUE(runtime_->stop_machine(machine_));
  EXPECT_FALSE(fs::exists(channel_folder)) << "nothing of the channel outlasts the stop";
}

// Whoever runs this program, root included, the sandbox's user is an
// unprivileged id on this computer: the kernel's settings (the program run
// on a crash, say) cannot be changed from inside, and this computer's root
// owns nothing the sandbox sees, so root-only folders stay closed to it.
TEST_F(SandboxAttackInside, TheSandboxsUserIsNeverThisComputersRootAndCannotChangeTheKernel) {
  // Opened for appending only: a write that got through would change nothing.
  EXPECT_EQ(run(*channel_, "sh -c 'for setting in kernel/core_pattern kernel/modprobe vm/drop_caches kernel/hostname; "
                          "do (exec 3>>/proc/sys/$setting) 2>/dev/null && echo \"$setting opened\"; done; "
                          "stat -c %u /usr /etc/ssl; ls /etc/ssl/private 2>/dev/null | wc -l'"),
            "65534\n65534\n0\n")
      << "nothing opened for writing; root's files are no one's inside";
  // Nor can a namespace of its own give it the capabilities that mounts,
  // a cgroup file system's among them, need.
  EXPECT_EQ(run(*channel_, "sh -c 'unshare --user --map-root-user true 2>/dev/null && echo made; "
                          "unshare --user --map-root-user --mount --cgroup true 2>/dev/null && echo made; echo done'"),
            "done\n");
  // On this computer, every process of the sandbox but bwrap's first, which
  // makes it, runs as the account (an ordinary one's sandbox) or as an id of
  // no account (root's).
  const auto processes = testing::sandbox_processes();
  ASSERT_FALSE(processes.empty());
  for (pid_t process : processes) {
    const auto parent = process_stat_field(process, 4);
    const auto user = testing::host_user_of(process);
    if (!parent || !user) continue;  // it has ended meanwhile
    if (std::ranges::find(processes, std::atoi(parent->c_str())) == processes.end()) continue;
    if (::geteuid() != 0) {
      EXPECT_EQ(*user, ::geteuid());
    } else {
      EXPECT_GT(*user, 65'535u) << "process " << process << " runs as an id of no account";
    }
  }
}

// What a sandbox can make to swell its save or fail it, and cannot: a file
// of 50 GB of holes, one file under many names, folders nested past the
// walk's depth. Each is saved as the room it takes, or left out and said;
// the save and the stop go through, and what comes back is what was there.
TEST_F(SandboxAttackInside, HolesLinksAndDeepFoldersNeitherSwellNorFailTheSave) {
  EXPECT_EQ(run(*channel_, "sh -c 'truncate -s 50G ~/sparse && printf end | dd of=$HOME/sparse bs=1 seek=10G "
                          "conv=notrunc 2>/dev/null && head -c 2000000 /dev/zero > ~/big && ln ~/big ~/big2 && "
                          "ln ~/big ~/big3 && d=~; for i in $(seq 300); do d=$d/d; done; mkdir -p $d && "
                          "echo deep > $d/deep && echo made'"),
            "made\n");
  ASSERT_TRUE(runtime_->stop_machine(machine_));
  const fs::path saved = machine_.disk_path / "home";
  struct stat sparse {};
  ASSERT_EQ(::stat((saved / "sparse").c_str(), &sparse), 0);
  EXPECT_EQ(sparse.st_size, 50ll << 30);
  EXPECT_LT(sparse.st_blocks * 512, 1 << 20) << "the holes stay holes on this computer's disk";
  struct stat big {};
  ASSERT_EQ(::stat((saved / "big3").c_str(), &big), 0);
  EXPECT_EQ(big.st_nlink, 3u) << "one file under three names is saved once";
  EXPECT_LT(runtime_->disk_bytes(machine_), kLayer) << "the save takes the room the files take";
  EXPECT_EQ(runtime_->unsaved_files(machine_),
            "1 of the sandbox's files and folders was not saved, because they are in folders nested more than 256 "
            "deep.");

  ASSERT_TRUE(runtime_->start_machine(machine_));
  channel_ = open_channel();
  ASSERT_TRUE(channel_);
  EXPECT_EQ(run(*channel_, "sh -c 'dd if=$HOME/sparse bs=1 skip=10G count=3 2>/dev/null; echo; du -k ~/sparse | cut -f1; "
                          "stat -c %h ~/big; [ ~/big -ef ~/big2 ] && echo linked'"),
            "end\n4\n3\nlinked\n");
  ASSERT_TRUE(runtime_->stop_machine(machine_));
}

// A file of two names in folders nested so that its path is longer than the
// system takes: its second name cannot be linked to the first by its path,
// and is saved as a file of its own rather than failing the whole save.
TEST_F(SandboxAttackInside, AFileOfManyNamesTooDeepToLinkIsStillSaved) {
  const std::string deep = "for (1..30) { mkdir \"n\" x 200; chdir \"n\" x 200 or die }";
  EXPECT_EQ(run(*channel_, "cd ~ && perl -e '" + deep + " open F, \">f\"; print F \"kept\"; close F; link \"f\", \"g\"; "
                           "print \"made\\n\"'"),
            "made\n");
  ASSERT_TRUE(runtime_->stop_machine(machine_));
  EXPECT_EQ(runtime_->unsaved_files(machine_), std::nullopt);
  ASSERT_TRUE(runtime_->start_machine(machine_));
  channel_ = open_channel();
  ASSERT_TRUE(channel_);
  EXPECT_EQ(run(*channel_, "cd ~ && perl -e '" + deep + " for (\"f\", \"g\") { open F, \"<$_\"; print <F>, \"\\n\" }'"),
            "kept\nkept\n");
  ASSERT_TRUE(runtime_->stop_machine(machine_));
}

// A person's session lets a program open 1,024 files at once, and a save
// walking folders nested hundreds deep holds a few for each: the saves made
// while the sandbox runs leave what lies too deep for this program's room out
// (and say so) rather than fail with "Too many open files" and starve the
// rest of the program of files while they walk.
TEST_F(SandboxAttackInside, ADeepTreeIsSavedWithinThisProgramsRoomForOpenFiles) {
  rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit session = before;
  session.rlim_cur = std::min<rlim_t>(before.rlim_cur, 1'024);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &session), 0);
  EXPECT_EQ(run(*channel_, "sh -c 'd=~; for i in $(seq 300); do d=$d/d; done; mkdir -p $d && echo made'"), "made\n");
  // Saves are made every 200 ms here: the later ones share the earlier
  // copy, which takes a few more files for each folder.
  std::set<std::string> said;
  for (int round = 0; round < 40; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (auto unsaved = runtime_->unsaved_files(machine_)) said.insert(*unsaved);
  }
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_FALSE(said.empty()) << "the saves while it runs noticed the folders nested too deep";
  for (const std::string& unsaved : said) {
    EXPECT_TRUE(unsaved.starts_with("1 of the sandbox's files and folders was not saved, because they are in folders "
                                    "nested more than "))
        << unsaved;
  }
  ASSERT_TRUE(runtime_->stop_machine(machine_));
}

// While the saves made every 200 ms walk the home, a hundred folders inside
// are swapped for links to a folder of this computer, as fast as four
// processes can: the walk never goes through a link, even one that took a
// folder's place after the walk saw the folder, so no save made meanwhile
// holds anything of this computer, and each link is kept as a link.
TEST_F(SandboxAttackInside, FoldersSwappedForLinksWhileSavesRunAreNeverFollowed) {
  std::filesystem::create_directories(data_ / "outside");
  std::ofstream(data_ / "outside" / "secret") << "this computer's";
  const std::string swapper = fmt::format(
      "perl -e 'my @pairs = map {{ [\"a$_\", \"b$_\"] }} @ARGV; my $until = time + 3; while (time < $until) "
      "{{ for (@pairs) {{ syscall({}, -100, $_->[0], -100, $_->[1], {}) == 0 or die }} }}'",
      SYS_renameat2, RENAME_EXCHANGE);
  EXPECT_EQ(run(*channel_, fmt::format("cd ~ && for i in $(seq 100); do mkdir a$i && echo mine > a$i/secret && "
                                       "ln -s {} b$i; done; for part in 0 1 2 3; do {} $(seq $((part * 25 + 1)) "
                                       "$((part * 25 + 25))) </dev/null >/dev/null 2>&1 & done; echo swapping",
                                       (data_ / "outside").string(), swapper)),
            "swapping\n");
  // Every save made while they swap, as it lands in the sandbox's folder,
  // read without going through any link itself: a save holds the links the
  // sandbox made, and one of them may stand where a folder stood before.
  std::function<void(int, int&)> scan_folder = [&](int folder, int& links) {
    DIR* listing = ::fdopendir(::dup(folder));
    if (listing == nullptr) return;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat info {};
      if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (S_ISLNK(info.st_mode)) {
        ++links;
      } else if (inner.valid() && S_ISDIR(info.st_mode)) {
        scan_folder(inner.get(), links);
      } else if (inner.valid()) {
        std::array<char, 64> text{};
        const auto got = inner.read_some(text).value_or(0);
        EXPECT_EQ(std::string_view(text.data(), got).find("this computer's"), std::string_view::npos) << name;
      }
    }
    ::closedir(listing);
  };
  const auto scan = [&](int& links) {
    links = 0;
    const UniqueFd home(::open((machine_.disk_path / "home").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (home.valid()) scan_folder(home.get(), links);
  };
  int links = 0;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
       std::chrono::steady_clock::now() < until && !HasFailure();) {
    scan(links);
  }
  ASSERT_TRUE(runtime_->stop_machine(machine_));
  scan(links);
  EXPECT_EQ(links, 100);
}

// A process of this computer that took the number the sandbox's bwrap had,
// once the sandbox ended by itself, and that has a child of its own: a stop
// coming after that end signals nothing, where it held still and then
// ended the children of whatever process had the number by then. Only root
// can start a process at a chosen number.
TEST_F(SandboxAttackInside, AStopAfterTheSandboxEndedSignalsNoProcessThatTookItsNumber) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start a process at a chosen number";
  const auto processes = testing::sandbox_processes();
  ASSERT_FALSE(processes.empty());
  const pid_t bwrap = *std::ranges::find_if(processes, [&](pid_t process) {
    const auto parent = process_stat_field(process, 4);
    return parent && std::ranges::find(processes, std::atoi(parent->c_str())) == processes.end();
  });
  ignore_failure(channel_->request("POWEROFF", {}, {}), "the guest may end before its answer arrives");
  for (int round = 0; round < 300 && !testing::sandbox_processes().empty(); ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(testing::sandbox_processes().empty());
  // The keeper reaps bwrap a moment after it leaves /proc; then its number is free.
  pid_t impostor = -1;
  for (int round = 0; round < 300 && impostor < 0; ++round) {
    clone_args arguments{};
    arguments.exit_signal = SIGCHLD;
    arguments.set_tid = reinterpret_cast<std::uintptr_t>(&bwrap);
    arguments.set_tid_size = 1;
    impostor = static_cast<pid_t>(::syscall(SYS_clone3, &arguments, sizeof arguments));
    if (impostor == 0) {
      if (::fork() == 0) ::execl("/bin/sleep", "sleep", "30", nullptr);
      ::pause();
      ::_exit(0);
    }
    if (impostor < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(impostor, bwrap);
  std::optional<pid_t> child;
  for (int round = 0; round < 300 && !child; ++round) {
    std::ifstream listed(fmt::format("/proc/{}/task/{}/children", impostor, impostor));
    if (pid_t found = 0; listed >> found) child = found;
    if (!child) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(child);

  ASSERT_TRUE(runtime_->stop_machine(machine_));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto state = process_stat_field(*child, 3);
  EXPECT_EQ(state.value_or("gone"), "S") << "the child of the process that took bwrap's number was signalled";
  ::kill(*child, SIGKILL);
  ::kill(impostor, SIGKILL);
  ::waitpid(impostor, nullptr, 0);
}

// A save that fails (here this computer's side of the layer is taken away)
// neither keeps the sandbox running nor its folder from being discarded;
// the stop says what was not saved.
TEST_F(SandboxAttackInside, AFailedSaveNeitherTrapsTheSandboxNorItsDiscard) {
  fs::rename(machine_.disk_path, machine_.disk_path.parent_path() / "moved");
  std::ofstream(machine_.disk_path) << "not a folder";
  ASSERT_TRUE(runtime_->stop_machine(machine_));
  EXPECT_NE(runtime_->machine_state(machine_), MachineState::running);
  EXPECT_TRUE(testing::sandbox_processes().empty());
  const auto unsaved = runtime_->unsaved_files(machine_);
  ASSERT_TRUE(unsaved);
  EXPECT_TRUE(unsaved->starts_with("The sandbox's files could not be saved (")) << *unsaved;
  EXPECT_TRUE(unsaved->ends_with("); what its last save kept is all there is.")) << *unsaved;
  ASSERT_TRUE(runtime_->remove_machine(machine_));
  EXPECT_FALSE(fs::exists(machine_.disk_path.parent_path()));
}

// The sandbox's home, /tmp and /dev/shm are file systems of the sandbox's
// own sizes, not of this computer's memory: filling one fails inside alone.
// Nothing else it sees can be written (its root and /dev were file systems
// of half this computer's memory each, which nothing saved or counted).
TEST_F(SandboxAttackInside, OnlyItsOwnPlacesCanBeWrittenAndEachStopsAtItsSize) {
  EXPECT_EQ(run(*channel_, "sh -c 'df -B1 --output=size /tmp /dev/shm ~ | tail -n 3 | tr -d \" \"; "
                          "head -c 2000000 /dev/zero > /tmp/fill 2>/dev/null || echo tmp full; rm -f /tmp/fill; "
                          "head -c 2000000 /dev/zero > /dev/shm/fill 2>/dev/null || echo shm full; rm -f /dev/shm/fill; "
                          "for place in / /dev /etc /opt /home /usr; do touch $place/made 2>/dev/null && "
                          "echo $place written; done'"),
            fmt::format("{}\n{}\n{}\ntmp full\nshm full\n", kLayer / 4, kLayer / 4, kLayer));
  ASSERT_TRUE(runtime_->stop_machine(machine_));
}

// Opening a file of a gigabyte in the file browser reads one piece of it,
// at once: the channel keeps answering, and the terminals it carries live on.
TEST_F(SandboxAttackInside, AHugeFileIsReadAPieceAtATimeAndTheTerminalsLiveOn) {
  EXPECT_EQ(run(*channel_, "sh -c 'truncate -s 1G ~/huge && printf tail | dd of=$HOME/huge bs=1 seek=1073741820 "
                          "conv=notrunc 2>/dev/null && echo made'"),
            "made\n");
  auto* guest = dynamic_cast<GuestChannel*>(channel_.get());
  ASSERT_TRUE(guest);
  auto session = open_terminal_session(*guest, "huge-file-session", 80, 24);
  ASSERT_TRUE(session) << session.error().message;
  auto piece = sandbox_read_file(*channel_, "huge", (1ull << 30) - 4, kSandboxReadLimit);
  ASSERT_TRUE(piece) << piece.error().message;
  EXPECT_EQ((*piece)["bytes"], 1ull << 30);
  EXPECT_EQ((*piece)["text"], "tail");
  auto start = sandbox_read_file(*channel_, "huge", 0, kSandboxReadLimit);
  ASSERT_TRUE(start) << start.error().message;
  EXPECT_EQ((*start)["chunkBytes"], kSandboxReadLimit);
  EXPECT_FALSE(channel_->failure());
  EXPECT_TRUE((*session)->snapshot().live);
  ASSERT_TRUE(runtime_->stop_machine(machine_));
}

}  // namespace
}  // namespace elvast::devices
