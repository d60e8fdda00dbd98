/*
 * Labels actors by testing presence, not content, so an empty role still adds its colon.
 */
#include "memory/store/actor.h"

namespace elvast::memory {

std::string actor_label(const Actor& actor) {
  std::string label = actor.kind.value_or("person");
  if (actor.role) label += ":" + *actor.role;
  return label;
}

Actor sync_actor() { return Actor{.kind = "sync", .role = "workspace", .id = std::nullopt}; }

}  // namespace elvast::memory
