#pragma once
// Contributions: a line of work on a project kept in step as a row, a ref
// refs/contributions/<id> and a plain work folder <root>/work/<id>. Started
// from any revision, reported against the accepted line, rejected and
// reopened here; captured, accepted and refreshed elsewhere. Every change
// answers the contribution's status.
#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/api_error.h"

namespace elvast::corvana {

class CorvanaStore;

// Body keys: title (required), actor, base (a revision reference; the
// accepted line by default), revision (checked only when it is an integer).
std::expected<nlohmann::json, ApiError> start_contribution(CorvanaStore& store, std::string_view project_id,
                                                           const nlohmann::json& body);
// The contribution object with what the folder holds beyond the tip
// (`uncaptured`: the changed files, and in `leftOut` what no capture stores,
// each with the reason), how the tip stands to the accepted line (`against`), the
// project revision and the files changed from base to tip. Changes nothing.
std::expected<nlohmann::json, ApiError> contribution_status(CorvanaStore& store, std::string_view project_id,
                                                            std::string_view contribution_id);
// Body keys: reason, revision (required).
std::expected<nlohmann::json, ApiError> reject_contribution(CorvanaStore& store, std::string_view project_id,
                                                            std::string_view contribution_id,
                                                            const nlohmann::json& body);
// Body keys: revision (required).
std::expected<nlohmann::json, ApiError> reopen_contribution(CorvanaStore& store, std::string_view project_id,
                                                            std::string_view contribution_id,
                                                            const nlohmann::json& body);

}  // namespace elvast::corvana
