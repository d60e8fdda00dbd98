#include "devices/remote/returned_work.h"

#include <gtest/gtest.h>

namespace elvast::devices {
namespace {

// The root folder is refused before anything of it is read: packing it
// would walk the whole file system first.
TEST(ReturnedWork, RefusesTheRootFolderBeforePackingIt) {
  const auto staged = stage_returned_work("/");
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(), api_error(400, "Choose a project folder, not the root folder."));
}

}  // namespace
}  // namespace elvast::devices
