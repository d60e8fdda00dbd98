#pragma once
// The data API of a running release: "/elvast/data/<collection>[/<id>]" over
// the settings' application data branch, with content revisions on changes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "delivery/runtime/release_server_records.h"

namespace elvast::delivery {

// `rest` is the decoded path after "/elvast/data/", `query` the raw query.
std::expected<ReleaseResponse, ApiError> route_release_data_api(const ReleaseServerSettings& settings,
                                                                std::string_view method, std::string_view rest,
                                                                std::string_view query, std::string_view body);

// The percent-decoded value of the first "revision=" piece of the query.
std::optional<std::string> revision_query(std::string_view query);

}  // namespace elvast::delivery
