#pragma once
#include <string_view>

namespace elvast {

// The command line as `elvast --help` prints it.
std::string_view usage_text();

}  // namespace elvast
