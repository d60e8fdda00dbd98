#pragma once
// Around a going run's live state: following its output by long polling,
// the person's cancel, and the run thread's record of how it ended. The live
// entry outlives the end by half a minute, so a reader following the run
// sees its end from memory; afterwards the row answers.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "devices/runs/run_store.h"

namespace elvast::devices {

inline constexpr std::chrono::seconds kLiveEntryKept{30};

// {runId, cursor, text, live}: the output from byte `after` on. A going run
// with nothing past `after` is waited on until output arrives, it ends, or
// `wait` passes. 404 when the run has neither a live entry nor a row.
std::expected<Json, ApiError> wait_run_output(RunStore& store, std::string_view run_id, std::uint64_t after,
                                              std::chrono::milliseconds wait);

// Raises the run's cancel flag and notes "Cancel requested." on its row; the
// worker ends it. 409 "This run is not going (<state>)." once it has ended.
std::expected<Json, ApiError> cancel_run(RunStore& store, std::string_view run_id);

// Writes the run's end from the worker's outcome (a command result object or
// an error), marks the live entry ended, wakes every reader and removes the
// entry `kept` later. A failed write is dropped: the next start marks the
// row interrupted.
void finish_run(const std::shared_ptr<RunStore>& store, std::string_view run_id, LiveRun& live,
                const std::expected<Json, ApiError>& outcome, std::chrono::milliseconds kept = kLiveEntryKept);

}  // namespace elvast::devices
