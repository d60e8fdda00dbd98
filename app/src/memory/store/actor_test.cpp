/*
 * Checks the label for absent, empty and full fields, and that the sync actor carries no id.
 */
#include "memory/store/actor.h"

#include <gtest/gtest.h>

namespace elvast::memory {
namespace {

TEST(Actor, TextForm) {
  EXPECT_EQ(actor_label(Actor{}), "person");
  EXPECT_EQ(actor_label(Actor{.kind = "agent", .role = "project-notes", .id = "agent-7"}), "agent:project-notes");
  // A role that is present but empty differs from none: the colon stays.
  EXPECT_EQ(actor_label(Actor{.kind = "agent", .role = "", .id = std::nullopt}), "agent:");
  EXPECT_EQ(actor_label(Actor{.kind = std::nullopt, .role = "reviewer", .id = std::nullopt}), "person:reviewer");
  EXPECT_EQ(actor_label(sync_actor()), "sync:workspace");
  EXPECT_FALSE(sync_actor().id);
}

}  // namespace
}  // namespace elvast::memory
