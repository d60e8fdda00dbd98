#pragma once
// The kernel's Landlock access control as the confinement uses it. The
// ruleset is made in the parent, where allocating and opening files is safe;
// the child between fork and exec only makes itself unable to gain
// privileges and enters the ruleset, two system calls that are
// async-signal-safe.
//
// Each kernel version of Landlock (its ABI) controls more: 1 the file rights,
// 2 moving files between folders, 3 truncation, 4 TCP ports, 5 device ioctls,
// 6 abstract sockets and signals to processes outside the wall. The ruleset
// handles every right the running kernel knows, so whatever it cannot name is
// at least not left open by accident.
#include <cstdint>
#include <expected>
#include <string>

#include "platform/confinement.h"
#include "platform/unique_fd.h"

namespace elvast {

// The kernel's Landlock ABI version; 0 when it has none or it is off.
int landlock_abi();

// A ruleset that lets a process write only in `confinement.writable`, read
// those, `confinement.readable`, the system's folders and the devices, and
// (from ABI 6) neither reach an abstract socket nor signal a process outside
// the wall. Paths that do not exist are passed over. Fails with the system's
// text when the kernel refuses the ruleset or a rule.
std::expected<UniqueFd, std::string> make_landlock_ruleset(const Confinement& confinement, int abi);

// In the child: no new privileges, then the ruleset. False (errno set) when
// the kernel refuses. Async-signal-safe.
bool enter_landlock_ruleset(int ruleset);

}  // namespace elvast
