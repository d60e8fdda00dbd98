#pragma once
// A user namespace made with the id mappings this program chooses, held by
// a descriptor that can be handed to a child (bwrap's --userns). Only an
// account privileged in this namespace (root) may map ids other than its
// own; an ordinary account's child makes its own namespace instead.
#include <sys/types.h>

#include <expected>
#include <string>

#include "platform/unique_fd.h"

namespace elvast {

// `inside` in the new namespace is `outside` in this one; one id each.
struct IdMapping {
  unsigned inside = 0;
  unsigned outside = 0;
};

// A new user namespace in which only the two given ids exist, and in which
// no further user namespace can be made. The process that made it has ended
// by the time it is given; the descriptor keeps it. Fails with the system's
// words.
std::expected<UniqueFd, std::string> new_user_namespace(IdMapping uid, IdMapping gid);

}  // namespace elvast
