#pragma once
// Moving work between a contribution's line and the accepted line: accept
// folds the contribution's last capture into the accepted line (by
// fast-forward, or by a merge commit when the two change different places);
// refresh brings the accepted commit into the contribution, replacing its
// folder's files and keeping the old folder aside under recovery/.
#include <expected>
#include <filesystem>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/api_error.h"
#include "corvana/git/git_engine.h"

namespace elvast::corvana {

class CorvanaStore;

// Body keys: revision (required), label, summary. The project detail with
// `outcome`: "fast-forward" or "merged".
std::expected<nlohmann::json, ApiError> accept_contribution(CorvanaStore& store, std::string_view project_id,
                                                            std::string_view contribution_id,
                                                            const nlohmann::json& body);
// Body keys: revision (required). The contribution status with
// `previousFolder`: where the replaced folder was kept, or null.
std::expected<nlohmann::json, ApiError> refresh_contribution(CorvanaStore& store, std::string_view project_id,
                                                             std::string_view contribution_id,
                                                             const nlohmann::json& body);

// True when the folder, as git would stage it over the commit, is exactly
// the commit's tree and holds no ignored file and nothing a capture leaves out.
std::expected<bool, ApiError> folder_matches_commit(const GitEngine& engine, const std::filesystem::path& repository,
                                                    const std::filesystem::path& folder, std::string_view commit);

}  // namespace elvast::corvana
