#pragma once
#include <filesystem>

#include <nlohmann/json_fwd.hpp>

#include "corvana/store/corvana_rows.h"

namespace elvast::corvana {

// The contribution object: the row's fields, whether anything was captured,
// and where its work folder is and whether it is there.
nlohmann::json contribution_json(const std::filesystem::path& root, const Contribution& contribution);

}  // namespace elvast::corvana
