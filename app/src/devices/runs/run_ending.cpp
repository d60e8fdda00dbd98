/*
 * Serves the output of a run to readers, passes on a cancel request and records how the run ended.
 * While a live run is registered, wait_run_output reads from memory and waits for more; afterwards
 * it answers from the saved row. cancel_run only raises a flag and notes the request, while
 * finish_run turns the outcome into the final row, marks the live run ended and has it removed
 * from the store some time later. That order lets a reader who learns of the end find the final
 * row, unless the write failed.
 */
#include "devices/runs/run_ending.h"

#include <limits>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/json_writer.h"
#include "db/db_failure.h"
#include "devices/runs/run_records.h"

namespace elvast::devices {
namespace {

using namespace std::chrono_literals;
// Pauses before the second, third and fourth attempt, 2.6 seconds in all.
constexpr std::chrono::milliseconds kFinalWriteRetries[] = {100ms, 500ms, 2'000ms};

struct Ending {
  std::string state;
  std::optional<std::int64_t> exit_code;
  std::optional<std::string> reason;
  std::string result;
};

// The exit code when `exitCode` is an integer that fits a signed 64-bit value.
std::optional<std::int64_t> outcome_exit_code(const Json& outcome) {
  if (!outcome.is_object()) return std::nullopt;
  const auto code = outcome.find("exitCode");
  if (code == outcome.end()) return std::nullopt;
  if (code->is_number_integer()) return code->get<std::int64_t>();
  if (code->is_number_unsigned() && code->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
    return static_cast<std::int64_t>(code->get<std::uint64_t>());
  }
  return std::nullopt;
}

bool flag_set(const Json& outcome, std::string_view key) {
  if (!outcome.is_object()) return false;
  const auto flag = outcome.find(key);
  return flag != outcome.end() && flag->is_boolean() && flag->get<bool>();
}

Ending ending_of(const std::expected<Json, ApiError>& outcome) {
  if (!outcome) return {"failed", std::nullopt, outcome.error().message, "null"};
  const Json& value = *outcome;
  const auto code = outcome_exit_code(value);
  std::string result = write_json(value).value_or("null");
  // Checked before the exit code, so a canceled run is canceled even if its command still ended
  // with 0; canceled also wins over timedOut.
  if (flag_set(value, "canceled")) {
    return {"canceled", code, "Canceled by you; the folder holds whatever had been written so far.", std::move(result)};
  }
  if (flag_set(value, "timedOut")) {
    return {"failed", code, "The run reached its time limit and was ended.", std::move(result)};
  }
  if (code && *code == 0) return {"finished", 0, std::nullopt, std::move(result)};
  const std::string shown = code ? std::to_string(*code) : std::string("unknown");
  return {"failed", code, fmt::format("The command ended with exit code {}.", shown), std::move(result)};
}

}  // namespace

std::expected<Json, ApiError> wait_run_output(RunStore& store, std::string_view run_id, std::uint64_t after,
                                              std::chrono::milliseconds wait) {
  if (auto live = store.live_run(run_id)) {
    const std::size_t offset = static_cast<std::size_t>(std::min<std::uint64_t>(after, std::numeric_limits<std::size_t>::max()));
    live->wait_for_output(offset, std::chrono::steady_clock::now() + wait);
    // Read the end flag first: output that arrives after it is still shown,
    // and a reader told the run ended has every byte it wrote.
    const bool ended = live->ended();
    const std::string text = live->output_from(0);
    // A cursor past the end gives empty text and is set back to the kept size. With 10 bytes kept
    // and after at 4, the text is the last 6 bytes and the next cursor 10.
    const std::size_t from = std::min(offset, text.size());
    return Json{{"runId", run_id}, {"cursor", text.size()}, {"text", to_valid_utf8(std::string_view(text).substr(from))},
                {"live", !ended}};
  }
  auto run = find_run(store, run_id);
  if (!run) return std::unexpected(run.error());
  const std::string& tail = run->output_tail;
  const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(after, tail.size()));
  return Json{{"runId", run_id}, {"cursor", tail.size()}, {"text", to_valid_utf8(std::string_view(tail).substr(from))},
              {"live", false}};
}

std::expected<Json, ApiError> cancel_run(RunStore& store, std::string_view run_id) {
  auto run = find_run(store, run_id);
  if (!run) return std::unexpected(run.error());
  auto live = store.live_run(run_id);
  // The live run decides, since a row may still say running after its final write failed.
  if (!live || live->ended()) {
    return std::unexpected(api_error(409, fmt::format("This run is not going ({}).", run->state)));
  }
  live->request_cancel();
  // The state condition keeps the final reason of a run that finished in the meantime.
  auto noted = store.with_connection([&](DbConnection& connection) {
    return connection.execute("UPDATE runs SET reason=?1 WHERE id=?2 AND state IN ('queued','running')",
                              "Cancel requested.", run_id);
  });
  if (!noted) return std::unexpected(database_failure(noted.error()));
  return get_run(store, run_id);
}

void finish_run(const std::shared_ptr<RunStore>& store, std::string_view run_id, LiveRun& live,
                const std::expected<Json, ApiError>& outcome, std::chrono::milliseconds kept) {
  const std::string tail = to_valid_utf8(live.output_from(0));
  const Ending ending = ending_of(outcome);
  // The time is taken anew on every attempt, so ended_at is that of the write that succeeded.
  const auto write = [&] {
    return store->with_connection([&](DbConnection& connection) {
      return connection.execute(
          "UPDATE runs SET state=?1, exit_code=?2, reason=?3, result=?4, output_tail=?5, output_bytes=?6, "
          "ended_at=?7 WHERE id=?8",
          ending.state, ending.exit_code, ending.reason, ending.result, tail, static_cast<std::int64_t>(tail.size()),
          now_timestamp(), run_id);
    });
  };
  // A busy or briefly failing database must not leave the row going for
  // ever: the write is tried again, and a row it never reaches is marked
  // interrupted by the next admission, because its live run has ended.
  auto written = write();
  for (auto pause : kFinalWriteRetries) {
    if (written) break;
    std::this_thread::sleep_for(pause);
    written = write();
  }
  ignore_failure(written, "the next admission marks a row whose live run has ended interrupted");
  // Must follow the write: an admission that found the live run ended while the row still said
  // running would mark it interrupted.
  live.mark_ended();
  // A weak pointer, so that the sleeping thread does not keep the store open; if the store is gone
  // by then, there is nothing to remove.
  std::weak_ptr<RunStore> weak = store;
  // The id is copied because the view may not outlive the call, and the thread does.
  std::thread([weak, id = std::string(run_id), kept] {
    std::this_thread::sleep_for(kept);
    if (auto held = weak.lock()) held->remove_live_run(id);
  }).detach();
}

}  // namespace elvast::devices
