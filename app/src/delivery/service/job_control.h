#pragma once
// The person steering a job: resume one that stopped or could not start,
// stop one, answer one that waits. The windowed process only changes the row
// and leaves requests; the runner's job thread acts on them.
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "delivery/service/delivery_service.h"

namespace elvast::delivery {

std::expected<Json, ApiError> resume_job(Delivery& delivery, std::string_view project_id, std::string_view job_id);
std::expected<Json, ApiError> stop_job(Delivery& delivery, std::string_view project_id, std::string_view job_id);
std::expected<Json, ApiError> answer_job(Delivery& delivery, std::string_view project_id, std::string_view job_id,
                                         const Json& body);

// The first object of the list whose requestId is exactly the id.
std::optional<Json> find_pending_request(const std::vector<Json>& pending, std::string_view request_id);

}  // namespace elvast::delivery
