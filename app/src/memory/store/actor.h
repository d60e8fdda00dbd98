#pragma once
// Who changes Memory: a kind (person when absent, agent, sync), the role it
// acts in, and the identity of one particular actor.
#include <optional>
#include <string>

namespace elvast::memory {

struct Actor {
  std::optional<std::string> kind;
  std::optional<std::string> role;
  std::optional<std::string> id;

  bool operator==(const Actor&) const = default;
};

// The text form kept in created_by/updated_by: the kind ("person" when
// absent), then ":" and the role when there is one; never the id.
std::string actor_label(const Actor& actor);

// The actor of workspace sync writes (sync:workspace).
Actor sync_actor();

}  // namespace elvast::memory
