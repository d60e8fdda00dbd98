/*
 * Runs subordinate_range over small file texts, looking up root by name and by id.
 */
#include "devices/bubblewrap/sandbox_identity.h"

#include <gtest/gtest.h>

namespace elvast::devices {
namespace {

TEST(SandboxIdentity, RootsSubordinateRangeIsReadByNameOrIdAndNeverStartsAtRoot) {
  struct Case {
    std::string file;
    unsigned first;
    unsigned count;
  };
  // In the fourth text the lines fail in turn on first id 0, a non-number, a missing colon and
  // count 0, so the fifth line answers.
  const Case cases[] = {
      {"alice:100000:65536\nroot:165536:65536\nroot:300000:10\n", 165536, 65536},
      {"0:200000:10", 200000, 10},
      {"alice:100000:65536\n", 0, 0},
      {"root:0:65536\nroot:x:1\nroot:5\nroot:70000:0\nroot:70000:5", 70000, 5},
      {"", 0, 0},
  };
  for (const auto& [file, first, count] : cases) {
    const IdRange range = subordinate_range(file, "root", "0");
    EXPECT_EQ(range.first, first) << file;
    EXPECT_EQ(range.count, count) << file;
  }
}

}  // namespace
}  // namespace elvast::devices
