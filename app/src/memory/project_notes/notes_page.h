#pragma once
// The notes page of a project, created with its five sections the first time
// a delivery job of the project needs it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// Where a job prompt's own request ends and the agent's preparation starts.
inline constexpr std::string_view kAgentPreparationMarker = "\n\n---\nAgent preparation:";

// The person's own request in a job prompt: what comes before the agent's
// preparation, trimmed. It is the goal of a project's notes.
std::string notes_goal(std::string_view job_prompt);

// The page as get_record answers it (created when missing, with the first
// request as its goal); a live page is answered as it is, never repaired,
// and a page in the trash stays there (`trashed_notes_page_json`). Two
// writers racing to create it collide on the derived id; the loser answers
// the winner's page.
std::expected<Json, ApiError> ensure_project_notes_page(MemoryStore& store, std::string_view project_id,
                                                        std::string_view project_name,
                                                        const std::optional<std::string>& first_request,
                                                        const std::optional<std::string>& agent_id);

}  // namespace elvast::memory
