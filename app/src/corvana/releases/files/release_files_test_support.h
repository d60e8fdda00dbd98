#pragma once
// What the release file checks answer, for the tests of the modules that use them.
#include <string_view>

namespace elvast::corvana {

// A release file that changed, vanished or leads out of its folder.
inline constexpr std::string_view kUnsafeReleaseContent =
    "Release content changed or is unsafe. Package and verify it again.";

}  // namespace elvast::corvana
