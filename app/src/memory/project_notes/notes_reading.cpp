/*
 * Turns a project's notes page into the JSON an agent's context uses, splitting the text by who
 * owns it. One pass inside a store transaction loads the page tree and picks out the person's
 * blocks. A second step works on that same tree, adds the generated sections the program still
 * owns, and then appends the run entries, which come from a separate listing. Every text that is
 * used also leaves a revision entry, so texts and revisions must be added together. A missing or
 * trashed page yields no value rather than an error.
 */
#include "memory/project_notes/notes_reading.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json_member.h"
#include "core/text.h"
#include "core/try.h"
#include "memory/project_notes/note_runs.h"
#include "memory/project_notes/notes_model.h"
#include "memory/reads/record_tree.h"
#include "memory/schema/record_type.h"
#include "memory/store/memory_record.h"
#include "memory/store/provenance.h"

namespace elvast::memory {
namespace {

constexpr bool kResolveBlocks = false;  // embeds and queries are not notes text
constexpr bool kBounded = false;

// A missing or non-text body and a body of nothing but whitespace both come out empty, so callers
// need a single emptiness check.
std::string trimmed_body(const Json& block) {
  const std::string* body = json_text_member(block, "body");
  return body ? trim_unicode(*body) : std::string();
}

// Both callers pass a section's display title here, not its key; `trust` is "person" for
// instructions and "record" for facts.
Json revision_entry(const Json& record, std::string_view section, std::string_view trust) {
  return Json{{"recordId", json_member(record, "id")},
              {"revision", json_member(record, "revision")},
              {"section", section},
              {"trust", trust}};
}

// A null block counts as not the program's, so the result of a section lookup can be passed in
// without a check first.
bool written_by_program(const Json* block) {
  const std::string* updated_by = block ? json_text_member(*block, "updatedBy") : nullptr;
  return updated_by && *updated_by == kNotesWriter;
}

// Decides whether a child block is the person's. The checks on the child itself come first, so
// that headings, records that are not blocks and blank blocks never cost a provenance lookup. Only
// a provenance whose `body` is exactly true counts; a missing or other value leaves the block out.
std::expected<bool, ApiError> person_block(const MemoryStore& store, DbConnection& connection, const Json& child) {
  const std::string* type = json_text_member(child, "type");
  if (!type || *type == "heading" || !is_block_type(*type)) return false;
  if (trimmed_body(child).empty()) return false;
  const Json provenance = TRY(get_record_provenance(store, connection, json_member(child, "id").get<std::string>()));
  return json_member(provenance, "body") == Json(true);
}

// The release, source, checks and end of one run, after its state word.
std::string run_line(const Json& run) {
  const Json& props = json_member(run, "props");
  const std::string* state = json_text_member(props, "state");
  const std::string name = note_field_text(json_member(props, "releaseName"));
  const std::string id = note_field_text(json_member(props, "releaseId"));
  std::string release = "no release";
  // Either half of the release may be missing: a name alone reads "release Spring (id none)", an
  // id alone "release unnamed (id rel_2)", and neither keeps "no release".
  if (!name.empty()) release = fmt::format("release {} (id {})", name, id.empty() ? "none" : id);
  else if (!id.empty()) release = fmt::format("release unnamed (id {})", id);
  const std::string source = note_field_text(json_member(props, "sourceRevision"));
  const Json& passed = json_member(props, "checksPassed");
  const Json& total = json_member(props, "checksTotal");
  const auto passed_count = non_negative_count(passed);
  const auto total_count = non_negative_count(total);
  // Both counts must be usable, since half a ratio says nothing: 2.5 of 4 gives "no checks
  // recorded". The condition tests that a count is there, not its value, so a count of zero is
  // still printed.
  const std::string checks = passed_count && total_count
                                 ? fmt::format("checks passed {}/{}", *passed_count, *total_count)
                                 : std::string("no checks recorded");
  return fmt::format("- {} \u00b7 {} \u00b7 source revision {} \u00b7 {} \u00b7 ended {}",
                     run_state_word(state ? *state : std::string_view()), release,
                     source.empty() ? "unknown" : source, checks, note_field_text(json_member(props, "endedAt")));
}

}  // namespace

// Everything happens inside one `store.write` callback, so the tree and the provenance of its
// blocks describe the same state of the page. A 404 and a page that is not live both end as an
// empty optional; other errors go to the caller unchanged.
std::expected<std::optional<PersonNotes>, ApiError> read_person_notes(MemoryStore& store, std::string_view page_id) {
  return store.write([&](DbConnection& connection) -> std::expected<std::optional<PersonNotes>, ApiError> {
    auto page = require_record(store, connection, page_id);
    if (!page) {
      if (page.error().status == 404) return std::nullopt;
      return std::unexpected(std::move(page).error());
    }
    if (!page->is_live()) return std::nullopt;
    PersonNotes notes;
    notes.page_tree = TRY(open_record(store, connection, *page, kResolveBlocks, kBounded));
    const Json& children = json_member(notes.page_tree, "children");
    if (!children.is_array()) return notes;
    for (const Json& child : children) {
      // A failed provenance lookup ends the whole read with its error instead of silently dropping
      // the block.
      if (!TRY(person_block(store, connection, child))) continue;
      const std::string* section = json_text_member(json_member(child, "props"), "section");
      // A block without a section passes an empty key, for which the title is "Notes"; a loose
      // paragraph on the page therefore still gets a heading.
      const std::string_view title = notes_section_title(section ? *section : std::string_view());
      notes.texts.push_back(fmt::format("### {}\n{}", title, trimmed_body(child)));
      notes.revisions.push_back(revision_entry(child, title, "person"));
    }
    return notes;
  });
}

// Builds on `read_person_notes`, whose page tree is reused to find the generated sections.
// Revisions keep a fixed order: the person's blocks, then the generated sections, then the runs.
std::expected<std::optional<Json>, ApiError> read_project_notes(MemoryStore& store, std::string_view project_id) {
  const std::string page_id = notes_page_id(project_id);
  auto person = TRY(read_person_notes(store, page_id));
  if (!person) return std::optional<Json>();
  std::vector<Json> revisions = person->revisions;
  std::vector<std::string> facts;
  for (const NotesSection& section : kNotesSections) {
    // Sections that are not generated hold no program facts. The "runs" section is skipped because
    // the run entries themselves are listed further down.
    if (!section.generated || section.key == "runs") continue;
    // The program's text normally sits in the "-text" block. Once the person has taken that over,
    // the "-fact" block is tried instead, and if the program did not write that one either, the
    // section is left out. With "stage-text" edited by the person and no "stage-fact" block, the
    // facts start at the next section.
    const Json* block = find_section_block(person->page_tree, std::string(section.key) + "-text");
    if (!written_by_program(block)) block = find_section_block(person->page_tree, std::string(section.key) + "-fact");
    if (!written_by_program(block)) continue;
    facts.push_back(fmt::format("### {}\n{}", section.title, trimmed_body(*block)));
    revisions.push_back(revision_entry(*block, section.title, "record"));
  }
  const std::vector<Json> runs = TRY(list_project_note_runs(store, page_id));
  // Without runs the heading is left out too, so the facts never end in an empty list.
  if (!runs.empty()) {
    std::vector<std::string> lines{"### Recent runs (newest first)"};
    for (const Json& run : runs) {
      lines.push_back(run_line(run));
      revisions.push_back(revision_entry(run, "Runs and releases", "record"));
    }
    facts.push_back(fmt::format("{}", fmt::join(lines, "\n")));
  }
  // Joining an empty list gives an empty string, so `facts` and `instructions` are always present
  // as text.
  return Json{{"facts", fmt::format("{}", fmt::join(facts, "\n\n"))},
              {"instructions", fmt::format("{}", fmt::join(person->texts, "\n\n"))},
              {"pageId", page_id},
              {"pageRevision", json_member(person->page_tree, "revision")},
              {"revisions", revisions}};
}

}  // namespace elvast::memory
