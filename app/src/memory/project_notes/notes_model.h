#pragma once
// The shape of a project's notes page: identifiers derived from the project
// (so every writer finds the page, its blocks and its run entries again
// without searching), the fixed sections, the actor the program writes
// under, and the small text functions its readers and writers share.
#include <array>
#include <cstdint>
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

// The longest title a notes page is given.
inline constexpr std::size_t kNotesTitleChars = 300;
inline constexpr std::string_view kNotesPageKind = "elvast.project-notes.page";
inline constexpr std::string_view kNotesBlockKind = "elvast.project-notes.block";
inline constexpr std::string_view kNotesRunKind = "elvast.project-notes.run";
// The text form of the notes actor: a block still carrying it as updatedBy
// was last written by the program, so the program may rewrite it.
inline constexpr std::string_view kNotesWriter = "agent:project-notes";
inline constexpr std::string_view kRunTag = "elvast-run";

struct NotesSection {
  std::string_view key;
  std::string_view title;
  std::string_view default_body;
  bool generated;
};

inline constexpr std::array<NotesSection, 5> kNotesSections = {{
    {"goal", "Goal", "What this application is for, from the first request. Edit freely.", false},
    {"decisions", "Preferences and decisions",
     "Write here what every build should respect (style, names, what to leave out). Saved by you, it reaches the "
     "Builder on the next job.",
     false},
    {"stage", "Current accepted stage", "No release yet.", true},
    {"outstanding", "Outstanding work", "Nothing recorded yet.", true},
    {"runs", "Runs and releases", "No runs yet.", true},
}};

// A UUID-shaped id (version 5 and RFC 4122 variant bits) from SHA-256 of the
// kind and each part, each part after one line feed. Nothing is escaped, so
// callers pick parts that cannot hold a line feed where that matters.
std::string derived_record_id(std::string_view kind, const std::vector<std::string>& parts);
std::string notes_page_id(std::string_view project_id);
// The block of the page whose props.section is `section`.
std::string notes_block_id(std::string_view page_id, std::string_view section);

// The section's title for a props.section text ("stage", "stage-text" and
// "stage-fact" alike); "Notes" for anything else.
std::string_view notes_section_title(std::string_view section);
// The word a run line shows for a job state.
std::string_view run_state_word(std::string_view state);
// The text of a JSON string; the empty text for any other value.
std::string text_or_empty(const Json& value);
// A string's words joined by single spaces, cut to 120 characters; the empty
// text for any other value.
std::string note_field_text(const Json& value);
// The first direct child of the tree whose props.section is `section`.
const Json* find_section_block(const Json& page_tree, std::string_view section);
// The value when it is a JSON integer of at least zero.
std::optional<std::int64_t> non_negative_count(const Json& value);
// The date part of a timestamp: its first 10 bytes when it is 10 bytes long,
// or longer with a character starting at byte 10; none otherwise.
std::optional<std::string> timestamp_date(std::string_view timestamp);

Actor project_notes_actor(const std::optional<std::string>& agent_id);

enum class NotesPageState { live, trashed, missing };
// The state of any record by its id.
std::expected<NotesPageState, ApiError> project_notes_page_state(MemoryStore& store, std::string_view record_id);

// {changed: false, id, pageId, trashed: true}: a page in the trash is left there.
Json trashed_notes_page_json(std::string_view page_id);

}  // namespace elvast::memory
