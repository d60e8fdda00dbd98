#pragma once
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "devices/store/devices_store.h"

namespace elvast::devices {

// GET /elvast/api/compute/environments/<id>/diagnostics: what is known of one
// sandbox right now (its row, the runtime, its newest events and, when its
// channel answers, the guest's own report) with sentences that say what each
// figure means. Reads only; everything but an unknown sandbox or a failed
// events statement degrades instead of failing.
std::expected<Json, ApiError> sandbox_diagnostics(DevicesStore& store, std::string_view sandbox_id);

}  // namespace elvast::devices
