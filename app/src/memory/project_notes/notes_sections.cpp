/*
 * Recomputes the generated texts of a notes page from its run entries and stores them in blocks
 * the program itself wrote last. rebuild_notes_sections reads the page and its runs, has
 * stage_text, outstanding_text and runs_text turn the runs into sentences, and passes each text to
 * write_section, which picks the block to update or create. The text functions do not sort, so
 * they rely on runs arriving newest first. A lost race comes back as an error, and the cycle then
 * starts again from fresh reads, because block owners and revisions are taken from the page tree.
 */
#include "memory/project_notes/notes_sections.h"

#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json_member.h"
#include "core/try.h"
#include "memory/project_notes/note_runs.h"
#include "memory/project_notes/notes_model.h"
#include "memory/reads/record_read.h"
#include "memory/records/record_create.h"
#include "memory/records/record_update.h"

namespace elvast::memory {
namespace {

constexpr int kAttempts = 6;
constexpr std::size_t kOutstandingShown = 20;
constexpr std::size_t kRunLinesShown = 40;

const Json& prop(const Json& run, std::string_view key) { return json_member(json_member(run, "props"), key); }

// An end time that gives no date becomes an empty string, so the text around it still prints, as
// in "(job job_2, )".
std::string run_date(const Json& run) {
  return timestamp_date(text_or_empty(prop(run, "endedAt"))).value_or(std::string());
}

// An update against an outdated revision fails with 412, a create whose id is already taken with
// 409.
bool is_conflict(const ApiError& error) { return error.status == 409 || error.status == 412; }

// Ownership follows the last writer, so one edit by a person takes the block away from the
// program. A block without a text updatedBy counts as not owned.
bool owned_by_program(const Json& block) {
  const std::string* updated_by = json_text_member(block, "updatedBy");
  return updated_by && *updated_by == kNotesWriter;
}

// No block gives nullopt, which makes create_section_block leave afterId out of its request.
std::optional<std::string> id_of(const Json* block) {
  if (!block) return std::nullopt;
  return text_or_empty(json_member(*block, "id"));
}

// Writes one section's text into the block the program still owns.
std::expected<bool, ApiError> write_section(MemoryStore& store, const Json& page_tree, std::string_view page_id,
                                            std::string_view key, const std::string& text, const Actor& actor) {
  const std::string text_section = fmt::format("{}-text", key);
  const std::string fact_section = fmt::format("{}-fact", key);
  // For key "stage": a missing "stage-text" is created after the "stage" block, an owned one is
  // updated, and one a person changed is left alone while the text moves on to "stage-fact".
  const Json* text_block = find_section_block(page_tree, text_section);
  if (!text_block) {
    return create_section_block(store, page_id, text_section, text, id_of(find_section_block(page_tree, key)), actor);
  }
  if (owned_by_program(*text_block)) return write_section_block(store, *text_block, text, actor);
  const Json* fact_block = find_section_block(page_tree, fact_section);
  // Anchored to the person's block, so the program's text appears directly behind the words it
  // could not replace.
  if (!fact_block) return create_section_block(store, page_id, fact_section, text, id_of(text_block), actor);
  if (owned_by_program(*fact_block)) return write_section_block(store, *fact_block, text, actor);
  return false;  // the person owns both blocks
}

}  // namespace

Json trashed_rebuild_json(bool changed, const std::optional<std::string>& run_id, std::string_view page_id) {
  return Json{{"changed", changed},
              {"noteId", run_id ? Json(*run_id) : Json(nullptr)},
              {"pageId", page_id},
              {"trashed", true}};
}

std::string run_display_name(const Json& run) {
  std::string name = note_field_text(prop(run, "name"));
  if (name.empty()) name = note_field_text(json_member(run, "title"));
  return name;
}

std::vector<std::string> run_link_lines(const std::vector<Json>& runs, std::size_t limit) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < runs.size() && i < limit; ++i) {
    std::string title = note_field_text(json_member(runs[i], "title"));
    for (char& c : title) {
      if (c == '[' || c == ']' || c == '|') c = ' ';
    }
    lines.push_back(fmt::format("- [[{}|{}]]", text_or_empty(json_member(runs[i], "id")), title));
  }
  return lines;
}

std::string stage_text(const std::vector<Json>& runs) {
  for (const Json& run : runs) {
    // The first match is the newest release, even when a later run of the same job failed. A run
    // without a state compares unequal and is skipped.
    if (prop(run, "state") != Json("released")) continue;
    const std::string name = run_display_name(run);
    const std::string release_name = note_field_text(prop(run, "releaseName"));
    std::string text = fmt::format("Latest verified release: {}", release_name.empty() ? name : release_name);
    // Release "Spring" of run "Build 7" names both; when the two names are equal, the run is not
    // repeated.
    if (!release_name.empty() && release_name != name) text += fmt::format(" from run \u201c{}\u201d", name);
    text += fmt::format(" (job {}, {})", note_field_text(prop(run, "jobId")), run_date(run));
    if (auto id = note_field_text(prop(run, "releaseId")); !id.empty()) text += fmt::format(", release id {}", id);
    if (auto source = note_field_text(prop(run, "sourceRevision")); !source.empty()) {
      text += fmt::format(", source `{}`", source);
    }
    const auto passed = non_negative_count(prop(run, "checksPassed"));
    const auto total = non_negative_count(prop(run, "checksTotal"));
    // Needs both counts; if either is missing or no valid count, the clause is left out.
    if (passed && total) text += fmt::format(", {} of {} checks passed", *passed, *total);
    return text + ".";
  }
  return "No release yet.";
}

std::string outstanding_text(const std::vector<Json>& runs) {
  if (runs.empty()) return "Nothing recorded yet.";
  // Each job is judged by its newest run only.
  std::set<std::string> seen_jobs;
  std::vector<std::string> entries;
  for (const Json& run : runs) {
    // Must come before the state check: a newest run that released has to mark its job as seen, or
    // an older failure of that job would be listed as outstanding.
    if (!seen_jobs.insert(text_or_empty(prop(run, "jobId"))).second) continue;
    const Json& state = prop(run, "state");
    if (state == Json("released")) continue;
    entries.push_back(fmt::format("{} \u2014 {} ({})", run_display_name(run), run_state_word(text_or_empty(state)),
                                  run_date(run)));
  }
  if (entries.empty()) return "Nothing outstanding: every recorded job's latest end released.";
  // With 25 entries, 20 are listed and "; and 5 more" follows, while the number in parentheses
  // stays 25.
  const std::size_t shown = std::min(entries.size(), kOutstandingShown);
  const std::string more =
      entries.size() > kOutstandingShown ? fmt::format("; and {} more", entries.size() - kOutstandingShown) : "";
  return fmt::format("Jobs whose latest end did not release ({}): {}{}.", entries.size(),
                     fmt::join(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(shown), "; "), more);
}

std::string runs_text(const std::vector<Json>& runs) {
  if (runs.empty()) return "No runs yet.";
  // The heading counts the whole list, the links stop at the limit: 45 runs give "45 run(s)" above
  // 40 links.
  return fmt::format("{} run(s), newest first:\n{}", runs.size(), fmt::join(run_link_lines(runs, kRunLinesShown), "\n"));
}

std::expected<bool, ApiError> write_section_block(MemoryStore& store, const Json& block, std::string_view text,
                                                  const Actor& actor) {
  const auto holds_text = [text](const Json& record) { return text_or_empty(json_member(record, "body")) == text; };
  // Comparing first avoids a needless write and lets a rebuild without new facts report no change.
  if (holds_text(block)) return false;
  const std::string id = text_or_empty(json_member(block, "id"));
  // Sends the revision of the block as it was read, so an edit made since then causes a 412
  // instead of being overwritten.
  auto updated = update_record(store, id, Json{{"body", text}}, text_or_empty(json_member(block, "revision")), actor);
  if (updated) return true;
  if (updated.error().status != 412) return std::unexpected(std::move(updated).error());
  // Another writer may have put the same text there first.
  if (holds_text(TRY(get_record(store, id)))) return false;
  // The stored text differs, so the 412 goes back to the caller; the rebuild answers it by reading
  // the page again and checking the owner anew.
  return std::unexpected(std::move(updated).error());
}

std::expected<bool, ApiError> create_section_block(MemoryStore& store, std::string_view page_id,
                                                   std::string_view section, std::string_view text,
                                                   const std::optional<std::string>& after_id, const Actor& actor) {
  // The id is derived from page and section, so two writers creating the same section collide on a
  // 409 rather than leaving two blocks.
  const std::string id = notes_block_id(page_id, section);
  Json request{{"id", id},
               {"type", "paragraph"},
               {"body", text},
               {"parentId", page_id},
               {"props", {{"section", section}, {"writer", kNotesWriter}}}};
  if (after_id) request["afterId"] = *after_id;
  auto created = create_record(store, request, actor);
  if (created) return true;
  if (created.error().status != 409) return std::unexpected(std::move(created).error());
  // A generated block the person put in the trash stays there.
  if (TRY(project_notes_page_state(store, id)) == NotesPageState::trashed) return false;
  // The id is taken by a block that is not in the trash. As a conflict this starts a new rebuild
  // cycle, whose fresh page tree can then include that block.
  return std::unexpected(std::move(created).error());
}

std::expected<Json, ApiError> rebuild_notes_sections(MemoryStore& store, std::string_view page_id,
                                                     std::string_view run_id, bool entry_created, const Actor& actor) {
  // Declared outside the loop, so a section written in a cycle that later lost a race still counts
  // as a change.
  bool changed = entry_created;
  const auto trashed = [&] { return trashed_rebuild_json(entry_created, std::string(run_id), page_id); };
  for (int attempt = 1;; ++attempt) {
    // Read anew in each cycle, since write_section takes owners, block ids and revisions from this
    // tree; a kept copy would lose the same race again.
    const Json page = TRY(get_record(store, page_id));
    if (!json_member(page, "deletedAt").is_null()) return trashed();
    auto runs = list_project_note_runs(store, page_id);
    if (!runs) {
      // A 409 from the listing is answered like a trashed page, which covers a page put in the
      // trash after the read above.
      if (runs.error().status == 409) return trashed();
      return std::unexpected(std::move(runs).error());
    }
    // The three texts come from one list of runs, so they agree with each other within a cycle.
    const std::pair<std::string_view, std::string> sections[] = {
        {"stage", stage_text(*runs)}, {"outstanding", outstanding_text(*runs)}, {"runs", runs_text(*runs)}};
    std::optional<ApiError> conflict;
    for (const auto& [key, text] : sections) {
      auto written = write_section(store, page, page_id, key, text, actor);
      if (!written) {
        if (!is_conflict(written.error())) return std::unexpected(std::move(written).error());
        conflict = std::move(written).error();
        // The remaining sections wait for the next cycle. Those already written are compared again
        // there and cost no second write if their text still holds.
        break;
      }
      changed = changed || *written;
    }
    if (!conflict) return Json{{"changed", changed}, {"noteId", run_id}, {"pageId", page_id}};
    // Attempts count from 1, so the sixth conflict is returned here and no seventh cycle begins.
    if (attempt == kAttempts) return std::unexpected(std::move(*conflict));
  }
}

}  // namespace elvast::memory
