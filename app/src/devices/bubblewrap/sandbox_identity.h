#pragma once
// Who a sandbox's user is on this computer. Inside, the person is always
// "sandbox" (uid and gid 1000). An ordinary account's sandbox maps that onto
// the account itself, as bwrap does unprivileged. When this program runs as
// root, mapping onto its own id would make every program in every sandbox
// this computer's root (able to set kernel.core_pattern, say), so the
// sandbox gets a user namespace of its own in which 1000 is an unprivileged
// id that no account of this computer has: one of root's subordinate ids
// (/etc/subuid, /etc/subgid) where they are listed, else one of the range
// set aside for containers.
#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace elvast::devices {

inline constexpr unsigned kSandboxUserId = 1000;

struct SandboxIdentity {
  uid_t host_uid = 0;  // the sandbox's user, as this computer sees it
  gid_t host_gid = 0;
  // As root: the user namespace bwrap joins (--userns); otherwise invalid,
  // and bwrap makes the namespace itself (--unshare-user).
  UniqueFd user_namespace;
};

// The identity of the sandbox with this id. As root, fails with a sentence
// when no unprivileged id can be had: the sandbox is then refused, never
// run as root.
std::expected<SandboxIdentity, std::string> sandbox_identity(std::string_view sandbox_id);

// The first subordinate range of the account named `account` (or of its
// id) in a file of /etc/subuid's form: "name:first:count" lines. Count 0
// when none is listed.
struct IdRange {
  unsigned first = 0;
  unsigned count = 0;
};
IdRange subordinate_range(std::string_view file_text, std::string_view account, std::string_view account_id);

}  // namespace elvast::devices
