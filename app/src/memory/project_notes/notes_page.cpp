/*
 * Finds or creates the notes page of a project, filling a new page with all its sections in one
 * create call. ensure_project_notes_page derives the page id, reads its state and returns early
 * for a live or trashed page, so only a missing one reaches create_record. A 409 from that call
 * leads to page_after_conflict, which reads the state again and answers as the first read would
 * have.
 */
#include "memory/project_notes/notes_page.h"

#include "core/text.h"
#include "core/try.h"
#include "memory/project_notes/notes_model.h"
#include "memory/reads/record_read.h"
#include "memory/records/record_create.h"

namespace elvast::memory {
namespace {

constexpr std::size_t kGoalChars = 2000;

Json section_blocks(std::string_view page_id, const std::optional<std::string>& first_request) {
  // An absent request and one of whitespace alone both end as the empty text, which selects the
  // default body below.
  const std::string goal = first_request ? trim_unicode(*first_request) : std::string();
  Json blocks = Json::array();
  for (const NotesSection& section : kNotesSections) {
    const std::string key(section.key);
    blocks.push_back(Json{{"id", notes_block_id(page_id, key)},
                          {"type", "heading"},
                          {"body", section.title},
                          {"data", {{"level", 2}}},
                          {"props", {{"section", key}}}});
    const bool from_request = section.key == "goal" && !goal.empty();
    // The id and props.section use the same key, such as "goal-text", so the block can be found by
    // either. The text block names its writer in props; the heading does not.
    blocks.push_back(Json{{"id", notes_block_id(page_id, key + "-text")},
                          {"type", "paragraph"},
                          {"body", from_request ? first_chars(goal, kGoalChars) : std::string(section.default_body)},
                          {"props", {{"section", key + "-text"}, {"writer", kNotesWriter}}}});
  }
  return blocks;
}

// The page as it now stands, once a creation has lost the race for its id.
std::expected<Json, ApiError> page_after_conflict(MemoryStore& store, const std::string& page_id, ApiError conflict) {
  switch (TRY(project_notes_page_state(store, page_id))) {
    case NotesPageState::live: return get_record(store, page_id);
    case NotesPageState::trashed: return trashed_notes_page_json(page_id);
    // No page is there to explain the conflict, so the creation's own error goes back to the
    // caller instead of a second attempt.
    case NotesPageState::missing: break;
  }
  return std::unexpected(std::move(conflict));
}

}  // namespace

std::string notes_goal(std::string_view job_prompt) {
  // Without the marker find gives npos, and substr then keeps the whole prompt; a prompt that
  // starts with the marker gives an empty goal.
  return trim_unicode(job_prompt.substr(0, job_prompt.find(kAgentPreparationMarker)));
}

std::expected<Json, ApiError> ensure_project_notes_page(MemoryStore& store, std::string_view project_id,
                                                        std::string_view project_name,
                                                        const std::optional<std::string>& first_request,
                                                        const std::optional<std::string>& agent_id) {
  const std::string page_id = notes_page_id(project_id);
  switch (TRY(project_notes_page_state(store, page_id))) {
    case NotesPageState::live: return get_record(store, page_id);
    case NotesPageState::trashed: return trashed_notes_page_json(page_id);
    case NotesPageState::missing: break;
  }
  // The title is cut after the suffix is joined, so a long name can push the suffix out, while
  // props.projectName keeps the name in full.
  const Json page{{"id", page_id},
                  {"type", "page"},
                  {"title", first_chars(std::string(project_name) + " \u00b7 project notes", kNotesTitleChars)},
                  {"tags", Json::array({"elvast-project"})},
                  {"props", {{"kind", "project-notes"}, {"projectId", project_id}, {"projectName", project_name}}},
                  {"children", section_blocks(page_id, first_request)}};
  auto created = create_record(store, page, project_notes_actor(agent_id));
  if (created) return created;
  // Two callers for one project derive the same id, so the later creation can meet a 409 that only
  // means the page now exists. Other errors are returned as they are.
  if (created.error().status != 409) return created;
  return page_after_conflict(store, page_id, std::move(created).error());
}

}  // namespace elvast::memory
