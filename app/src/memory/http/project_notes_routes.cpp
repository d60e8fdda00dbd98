// The routes of a project's notes page: what an agent of the project is
// given of it, its run entries newest first, and a job's references.
#include "core/try.h"
#include "core/request_input.h"
#include "memory/http/api_route.h"
#include "memory/project_notes/note_runs.h"
#include "memory/project_notes/notes_model.h"
#include "memory/project_notes/notes_reading.h"

namespace elvast::memory {
namespace {

RouteAnswer project_notes(const ApiRoute& route, const std::string& project_id) {
  auto notes = TRY(read_project_notes(route.store(), project_id));
  return json_response(200, notes ? *notes : Json(nullptr));
}

// Without a live page there are no runs to show, and no page to name.
RouteAnswer project_note_runs(const ApiRoute& route, const std::string& project_id) {
  const std::string page_id = notes_page_id(project_id);
  if (TRY(project_notes_page_state(route.store(), page_id)) != NotesPageState::live) {
    return json_response(200, Json{{"pageId", nullptr}, {"runs", Json::array()}});
  }
  auto runs = TRY(list_project_note_runs(route.store(), page_id));
  return json_response(200, Json{{"pageId", page_id}, {"runs", std::move(runs)}});
}

}  // namespace

std::optional<RouteAnswer> route_project_notes(const ApiRoute& route) {
  if (route.segments.size() < 3 || route.segments[0] != "projects" || route.segments[2] != "notes") return std::nullopt;
  const std::string project_id = percent_decode_text(route.segments[1]);
  if (route.is("GET", {"projects", "*", "notes"})) return project_notes(route, project_id);
  if (route.is("GET", {"projects", "*", "notes", "runs"})) return project_note_runs(route, project_id);
  if (route.is("GET", {"projects", "*", "notes", "jobs", "*"})) {
    return ok_json(project_notes_refs(route.store(), project_id, percent_decode_text(route.segments[4])));
  }
  return std::unexpected(api_error(404, kNotServed));
}

}  // namespace elvast::memory
