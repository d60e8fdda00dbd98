#pragma once
// The three sections of a notes page the program writes (current accepted
// stage, outstanding work, runs and releases), recomputed from the page's
// run entries. Text the person changed is never overwritten: the program's
// text then goes into a fact block right after it.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "memory/store/actor.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// Rewrites the generated sections from every live run entry of the page.
// Answers {changed, noteId: run id, pageId}; `changed` also when the caller
// created the run entry. A page in the trash answers `trashed_rebuild_json`.
// A write that loses a race (409, 412) starts the read-compute-write cycle
// again, at most six cycles in all; the sixth loss is the answer.
std::expected<Json, ApiError> rebuild_notes_sections(MemoryStore& store, std::string_view page_id,
                                                     std::string_view run_id, bool entry_created, const Actor& actor);

// {changed, noteId (the run id or null), pageId, trashed: true}.
Json trashed_rebuild_json(bool changed, const std::optional<std::string>& run_id, std::string_view page_id);

// Whether the block's body was changed to `text`; nothing is written when it
// already holds it, also when another writer put it there first.
std::expected<bool, ApiError> write_section_block(MemoryStore& store, const Json& block, std::string_view text,
                                                  const Actor& actor);
// Whether a block of the section was created; a block the person put in the
// trash is not brought back (false).
std::expected<bool, ApiError> create_section_block(MemoryStore& store, std::string_view page_id,
                                                   std::string_view section, std::string_view text,
                                                   const std::optional<std::string>& after_id, const Actor& actor);

// The three texts of a page with these runs (newest first).
std::string stage_text(const std::vector<Json>& runs);
std::string outstanding_text(const std::vector<Json>& runs);
std::string runs_text(const std::vector<Json>& runs);

// props.name, or the title when that gives nothing.
std::string run_display_name(const Json& run);
// "- [[<id>|<title>]]" for the first `limit` runs; brackets and bars of the
// title become spaces so the link stays one link.
std::vector<std::string> run_link_lines(const std::vector<Json>& runs, std::size_t limit);

}  // namespace elvast::memory
