#pragma once
// A wall the kernel keeps around a child and everything it starts: it may
// write only in the places it is given, read only those, the ones it is shown
// and the system's own folders (programs, libraries, settings), and reach no
// local socket. Nothing the child does from inside can widen it, so a command
// that a policy judged wrongly meets a refused open instead of the person's
// files.
//
// Two ways keep it:
// - Landlock, the kernel's own access control for unprivileged processes
//   (platform/landlock_ruleset.h), applied in the child between fork and exec;
//   it needs no namespaces, so it works where those are closed to ordinary
//   accounts;
// - bubblewrap (platform/bubblewrap_confinement.h) where Landlock is missing
//   or too old to hold the wall: the child runs in mount, process and IPC
//   namespaces of its own that show only the same places, read-only but for
//   the writable ones.
// Both add the same system-call filter (platform/socket_filter.h).
//
// The network is left as it is. The program inside is Claude Code, which
// reaches its provider over HTTPS, and the commands it runs may fetch local
// previews on any port; Landlock's TCP rules (version 4) and a network
// namespace can only tell ports or everything apart, not web reading from
// those, so what a job may read from the web stays the permission policy's
// to ask about.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace elvast {

enum class ConfinementKind { landlock, bubblewrap };

struct Confinement {
  ConfinementKind kind = ConfinementKind::landlock;
  // Folders (or single files) the child may read, write, make, remove and
  // run anything beneath.
  std::vector<std::filesystem::path> writable;
  // Folders (or single files) it may read and run, beyond the system's own.
  std::vector<std::filesystem::path> readable;
};

// The confinement with every place left out that a confined process could
// have turned elsewhere: one named below a writable place whose path passes
// there through a symbolic link. A process of an earlier run (an earlier turn
// of the same job, another job sharing the folder) may have made that link,
// to the home or anywhere else, and the wall would follow it, making the
// place it leads to writable or readable. A place whose name leads through a
// link elsewhere (a home under /usr/home, a settings folder kept by a
// dotfile manager) is kept as it is: no confined process could have made it.
Confinement without_redirected_places(Confinement confinement);

// The system's own folders every confined program reads: programs, libraries,
// settings and the live views of the kernel. Nothing of any account's home.
std::vector<std::filesystem::path> system_read_folders();
// The devices a confined program may open for reading and writing.
std::vector<std::filesystem::path> confined_devices();

// What this computer can confine a child with, found out once: Landlock when
// the kernel's version of it holds the whole wall, else bubblewrap when it
// can make its namespaces here, else Landlock holding what it can, else
// nothing.
struct ConfinementSupport {
  std::optional<ConfinementKind> kind;
  int landlock_abi = 0;  // 0: the kernel has no Landlock, or it is switched off
  // Whether a Landlock wall has its read-only mounts beneath it
  // (platform/read_only_mounts.h), which need a user namespace.
  bool read_only_mounts = false;
  // One sentence for the person on how agent jobs are held on this computer.
  std::string sentence;
};
const ConfinementSupport& confinement_support();

// What the choice is made from.
struct ConfinementFacts {
  int landlock_abi = 0;
  bool read_only_mounts = false;  // a trial of them worked
  bool bubblewrap = false;        // a trial of it worked
};
ConfinementSupport choose_confinement(const ConfinementFacts& facts);

// The Landlock version from which the wall holds: below it, a file outside
// could still be truncated, which Landlock only controls from version 3.
inline constexpr int kLandlockWallAbi = 3;
// The version from which it also keeps a confined process from signalling
// the person's other processes (bubblewrap's process namespace does that).
inline constexpr int kLandlockSignalsAbi = 6;

}  // namespace elvast
