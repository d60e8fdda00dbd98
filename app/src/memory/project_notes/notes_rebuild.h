#pragma once
// Recording one ended delivery job in its project's notes: the page made
// sure of, one run entry per end of the job (written once, never changed),
// and the generated sections rewritten from all run entries.
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// What the delivery code knows of one ended job.
struct JobNotesInput {
  std::string project_id;
  std::string project_name;  // the id when the project has no name
  Json job;                  // the job's view: id, endedAt, prompt, state, name, kind, message, ...
  std::optional<Json> release;
  std::optional<std::string> source_revision;
  std::optional<std::string> conversation_id;
  std::optional<std::string> turn_id;
  std::optional<Json> sources;  // [{status, recordId, revision, ...}]
  std::optional<std::string> summary;  // the builder's own words
  std::optional<Json> checks;          // [{passed, ...}]
  std::optional<std::string> agent_id;
};

// {changed, noteId, pageId}, or with `trashed` true when the page lies in the
// trash. 400 "The job has no id." / "The job has not ended." before anything
// is read. Recording the same end twice writes no second entry, so the
// runner and the chat code may both record a job, even at once.
std::expected<Json, ApiError> rebuild_project_notes(MemoryStore& store, const JobNotesInput& input);

// The input's revision (none when it is empty), else the release's.
std::optional<std::string> run_source_revision(const JobNotesInput& input);
// (passed, total) of the release's verification checks, else of `checks`.
std::optional<std::pair<std::size_t, std::size_t>> verification_counts(const std::optional<Json>& release,
                                                                       const std::optional<Json>& checks);
// "<recordId> @ <revision>" of each source that was supplied or included.
std::vector<std::string> supplied_source_labels(const Json& sources);

std::string run_entry_title(const Json& job);
std::string run_entry_body(const JobNotesInput& input);

}  // namespace elvast::memory
