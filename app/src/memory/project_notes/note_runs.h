#pragma once
// The run entries under a project's notes page, newest first, and the
// references a chat job view shows beside a delivery job.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "memory/search/record_query.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// One page of the Memory record list.
using RecordLister = std::function<std::expected<Json, ApiError>(const RecordQuery&)>;

// Every live run entry of the page, read 200 at a time in creation order
// (each id once) and sorted newest first by props.endedAt, then createdAt;
// entries without endedAt come last, ties keep their creation order. The
// listing stops at a cursor that is not a 64-bit decimal text greater than
// the current offset, or at an empty page.
std::expected<std::vector<Json>, ApiError> list_project_note_runs(const RecordLister& list, std::string_view page_id);
std::expected<std::vector<Json>, ApiError> list_project_note_runs(MemoryStore& store, std::string_view page_id);

// The ids, in list order, of the entries whose props.jobId is the job id.
std::vector<std::string> run_ids_for_job(const std::vector<Json>& runs, std::string_view job_id);

// {note, noteIds, page}: the job's newest run entry, all of them newest
// first, and the page id; null, [] and null without a live page.
std::expected<Json, ApiError> project_notes_refs(MemoryStore& store, std::string_view project_id,
                                                 std::string_view job_id);

}  // namespace elvast::memory
