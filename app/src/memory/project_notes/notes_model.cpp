/*
 * Derives the fixed ids of notes pages and blocks and reads the sections, states and small fields
 * the notes code shares. A page id comes from the project id, and a block id from that page id
 * plus the section text, so either can be computed without a read. project_notes_page_state is the
 * function here that reads the store, and it can pass on an error.
 */
#include "memory/project_notes/notes_model.h"

#include "core/hex.h"
#include "core/json_member.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/try.h"
#include "memory/search/record_summary.h"

namespace elvast::memory {
namespace {

constexpr std::size_t kFieldTextChars = 120;

std::string_view without_block_suffix(std::string_view section) {
  // Both suffixes are five bytes, so one cut serves either: "stage-fact" becomes "stage". A bare
  // "-text" leaves an empty key, which matches no section.
  if (section.size() >= 5 && (section.ends_with("-text") || section.ends_with("-fact"))) {
    section.remove_suffix(5);
  }
  return section;
}

}  // namespace

std::string derived_record_id(std::string_view kind, const std::vector<std::string>& parts) {
  std::string hashed(kind);
  for (const std::string& part : parts) {
    // The line feed keeps the parts apart: "a" and "b" hash differently from a single "ab".
    // Changing this input changes every derived id, and existing pages would no longer be found.
    hashed += '\n';
    hashed += part;
  }
  std::string bytes = sha256_digest(hashed).substr(0, 16);
  // The high half of byte 6 becomes 5 and the top two bits of byte 8 become 10, so 0xCF turns into
  // 0x5F and 0x41 into 0x81.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x50);
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  const std::string hex = hex_text(bytes);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

std::string notes_page_id(std::string_view project_id) {
  return derived_record_id(kNotesPageKind, {std::string(project_id)});
}

std::string notes_block_id(std::string_view page_id, std::string_view section) {
  return derived_record_id(kNotesBlockKind, {std::string(page_id), std::string(section)});
}

std::string_view notes_section_title(std::string_view section) {
  const std::string_view key = without_block_suffix(section);
  for (const NotesSection& row : kNotesSections) {
    if (row.key == key) return row.title;
  }
  return "Notes";
}

std::string_view run_state_word(std::string_view state) {
  // For these four the result is a view of the caller's own text, so it must not outlive that
  // text; the other words are literals.
  if (state == "failed" || state == "blocked" || state == "released" || state == "interrupted") return state;
  if (state == "canceled") return "stopped";
  return "ended";
}

std::string text_or_empty(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::string note_field_text(const Json& value) {
  if (!value.is_string()) return {};
  return squash_text(value.get_ref<const std::string&>(), kFieldTextChars);
}

// The result points into the tree passed in and lasts no longer than it. Deeper descendants are
// not searched.
const Json* find_section_block(const Json& page_tree, std::string_view section) {
  const Json& children = json_member(page_tree, "children");
  if (!children.is_array()) return nullptr;
  for (const Json& child : children) {
    const std::string* found = json_text_member(json_member(child, "props"), "section");
    if (found && *found == section) return &child;
  }
  return nullptr;
}

std::optional<std::int64_t> non_negative_count(const Json& value) {
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> timestamp_date(std::string_view timestamp) {
  // In UTF-8 a byte of the form 10xxxxxx continues a character, so a cut before it would split
  // one. The first ten bytes are not checked to be a date.
  const bool starts_character = timestamp.size() > 10 && (static_cast<unsigned char>(timestamp[10]) & 0xC0) != 0x80;
  if (timestamp.size() == 10 || starts_character) return std::string(timestamp.substr(0, 10));
  return std::nullopt;
}

Actor project_notes_actor(const std::optional<std::string>& agent_id) {
  return Actor{.kind = "agent", .role = "project-notes", .id = agent_id};
}

std::expected<NotesPageState, ApiError> project_notes_page_state(MemoryStore& store, std::string_view record_id) {
  auto summary = get_record_summary(store, record_id);
  if (!summary) {
    // Not found is an ordinary answer here, which lets a caller go on to create the page; other
    // failures stay errors.
    if (summary.error().status == 404) return NotesPageState::missing;
    return std::unexpected(std::move(summary).error());
  }
  return json_member(*summary, "deletedAt").is_null() ? NotesPageState::live : NotesPageState::trashed;
}

Json trashed_notes_page_json(std::string_view page_id) {
  return Json{{"changed", false}, {"id", page_id}, {"pageId", page_id}, {"trashed", true}};
}

}  // namespace elvast::memory
