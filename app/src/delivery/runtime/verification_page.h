#pragma once
// The verification page that a verification browser loads from a preview
// server in verification mode, and the release's check scripts it runs:
// modules directly under elvast/checks/ whose default export takes `t`.
#include <string>
#include <vector>

#include "delivery/runtime/release_server_records.h"

namespace elvast::delivery {

// What one check (and the entry's load) may take, in milliseconds.
inline constexpr int kCheckTimeoutMs = 20000;

std::string verification_page();
// The paths "elvast/checks/<name>.js" of the files, no deeper folder, in order.
std::vector<std::string> list_check_files(const ReleaseServerSettings& settings);

}  // namespace elvast::delivery
