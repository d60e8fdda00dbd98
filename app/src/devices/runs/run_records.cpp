/*
 * Reads rows of the runs table and shapes them into the JSON that callers show. A single run and
 * the list share the same two steps, read_run_row for the columns and run_json for the shape, so a
 * new column has to be added to both. The length of a going run's output comes from the store's
 * live entry at the moment the JSON is built, not from the row. Database failures are turned into
 * API errors here, so callers see only ApiError.
 */
#include "devices/runs/run_records.h"

#include "core/json_reader.h"
#include "db/db_failure.h"
#include "db/db_query.h"

namespace elvast::devices {
namespace {

// A stored JSON text that no longer parses reads as null: the run still shows.
Json stored_json(const std::string& text) {
  auto parsed = read_json(text);
  return parsed ? std::move(*parsed) : Json();
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// Both ids must be present as strings and equal. A run from a grant has neither id in its source
// and so never passes, nor does one whose source text did not parse and reads as null.
bool passes(const Run& run, const ContributionFilter& filter) {
  if (!run.source.is_object()) return false;
  const auto project = run.source.find("projectId");
  const auto contribution = run.source.find("contributionId");
  return project != run.source.end() && project->is_string() && *project == filter.project_id &&
         contribution != run.source.end() && contribution->is_string() && *contribution == filter.contribution_id;
}

}  // namespace

// Fills a Run column by column and stops at the first that fails, returning that error. The two
// JSON columns are first read as plain text and parsed only once the whole row has been read.
DbResult<Run> read_run_row(const DbRow& row) {
  Run run;
  std::string source;
  std::string result;
  // Wrapped in a lambda so that each step can return early with the same error type; the error
  // becomes a DbResult<Run> in one place below.
  auto read = [&]() -> DbResult<void> {
    auto text = [&](std::string_view column, std::string& into) -> DbResult<void> {
      auto value = row.text(column);
      if (!value) return std::unexpected(value.error());
      into = std::move(*value);
      return {};
    };
    auto optional = [&](std::string_view column, std::optional<std::string>& into) -> DbResult<void> {
      auto value = row.optional_text(column);
      if (!value) return std::unexpected(value.error());
      into = std::move(*value);
      return {};
    };
    // Spelling out std::pair in the first entry fixes the element type, and the other braces
    // convert to it.
    for (auto [column, into] : {std::pair{"id", &run.id}, {"target_id", &run.target_id}, {"target_kind", &run.target_kind},
                                {"target_label", &run.target_label}, {"boundary", &run.boundary}, {"folder", &run.folder},
                                {"source", &source}, {"task_kind", &run.task_kind}, {"task", &run.task},
                                {"state", &run.state}, {"output_tail", &run.output_tail}, {"result", &result},
                                {"created_at", &run.created_at}}) {
      if (auto done = text(column, *into); !done) return done;
    }
    for (auto [column, into] : {std::pair{"sandbox_id", &run.sandbox_id}, {"program", &run.program},
                                {"reason", &run.reason}, {"started_at", &run.started_at}, {"ended_at", &run.ended_at}}) {
      if (auto done = optional(column, *into); !done) return done;
    }
    auto exit_code = row.optional_integer("exit_code");
    if (!exit_code) return std::unexpected(exit_code.error());
    run.exit_code = *exit_code;
    auto bytes = row.integer("output_bytes");
    if (!bytes) return std::unexpected(bytes.error());
    run.output_bytes = *bytes;
    return {};
  };
  if (auto done = read(); !done) return std::unexpected(done.error());
  run.source = stored_json(source);
  run.result = stored_json(result);
  return run;
}

// There are two layers to unwrap: the outer result tells whether the query worked, the inner
// optional whether a row was found.
std::expected<Run, ApiError> find_run(RunStore& store, std::string_view run_id) {
  auto found = store.with_connection([&](DbConnection& connection) {
    return query_optional(connection, "SELECT * FROM runs WHERE id=?1", read_run_row, run_id);
  });
  if (!found) return std::unexpected(database_failure(found.error()));
  if (!*found) return std::unexpected(api_error(404, "That run is not on this computer."));
  return std::move(**found);
}

// Also gives a length for a run that has just ended, as long as its live entry is kept.
std::optional<std::size_t> live_output_length(const RunStore& store, std::string_view run_id) {
  auto live = store.live_run(run_id);
  if (!live) return std::nullopt;
  return live->output_length();
}

Json run_json(const Run& run, std::optional<std::size_t> live_length) {
  // A queued run counts as active too; every other state does not.
  const bool active = run.state == "running" || run.state == "queued";
  Json target = {{"id", run.target_id},
                 {"kind", run.target_kind},
                 {"label", run.target_label},
                 {"boundary", run.boundary},
                 {"sandboxId", optional_json(run.sandbox_id)}};
  Json task = {{"kind", run.task_kind}, {"text", run.task}, {"program", optional_json(run.program)}};
  // With a live length of 12 and a stored count of 0, outputBytes shows 12; without a live entry
  // the stored count is used.
  return Json{{"id", run.id},
              {"state", run.state},
              {"active", active},
              {"target", std::move(target)},
              {"task", std::move(task)},
              {"folder", run.folder},
              {"source", run.source},
              {"exitCode", run.exit_code ? Json(*run.exit_code) : Json()},
              {"outputBytes", live_length ? Json(*live_length) : Json(run.output_bytes)},
              {"reason", optional_json(run.reason)},
              {"result", run.result},
              {"createdAt", run.created_at},
              {"startedAt", optional_json(run.started_at)},
              {"endedAt", optional_json(run.ended_at)}};
}

std::expected<Json, ApiError> get_run(RunStore& store, std::string_view run_id) {
  auto run = find_run(store, run_id);
  if (!run) return std::unexpected(run.error());
  // The row and the live length are read one after the other, not as one snapshot, so output may
  // arrive in between.
  Json json = run_json(*run, live_output_length(store, run_id));
  json["outputTail"] = run->output_tail;
  return json;
}

std::expected<Json, ApiError> list_runs(RunStore& store, const std::optional<ContributionFilter>& filter) {
  auto rows = store.with_connection([&](DbConnection& connection) {
    // The limit applies before the filter: if 3 of the newest 100 runs belong to a contribution,
    // its list has 3 entries, even when older ones exist.
    return query_rows(connection, "SELECT * FROM runs ORDER BY created_at DESC LIMIT ?1", read_run_row, kRunsListed);
  });
  if (!rows) return std::unexpected(database_failure(rows.error()));
  Json runs = Json::array();
  for (const auto& run : *rows) {
    if (filter && !passes(run, *filter)) continue;
    runs.push_back(run_json(run, live_output_length(store, run.id)));
  }
  return Json{{"runs", std::move(runs)}, {"kinds", Json::array({"direct", "sandbox", "remote"})}};
}

}  // namespace elvast::devices
