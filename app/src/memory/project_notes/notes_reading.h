#pragma once
// A project's notes page as an agent's context takes it: what the person
// wrote (instructions) kept apart from what the program recorded (facts),
// with the revision of every record whose text was used.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

struct PersonNotes {
  std::vector<std::string> texts;  // "### <title>\n<body>" per block
  Json page_tree;
  std::vector<Json> revisions;  // {recordId, revision, section, trust: "person"}
};

// The page's direct blocks (headings excepted) whose current text the person
// set or approved, read with the page tree in one transaction; none when the
// page is missing or in the trash.
std::expected<std::optional<PersonNotes>, ApiError> read_person_notes(MemoryStore& store, std::string_view page_id);

// {facts, instructions, pageId, pageRevision, revisions}, or none without a
// live notes page. Facts are the generated sections the program still owns
// and the recent runs; instructions are the person's own blocks.
std::expected<std::optional<Json>, ApiError> read_project_notes(MemoryStore& store, std::string_view project_id);

}  // namespace elvast::memory
