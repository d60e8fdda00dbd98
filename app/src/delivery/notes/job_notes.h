#pragma once
// Turning one finished delivery job into what its project's notes page
// records about it: the person's request, the release and the revision it
// reached, the chat turn that started it, the Memory sources the agent was
// given, its last summary and every verification check.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chat/store/tables/chat_store.h"
#include "core/api_error.h"
#include "core/json.h"
#include "delivery/runtime/release_sources.h"
#include "delivery/store/delivery_store.h"
#include "memory/project_notes/notes_rebuild.h"

namespace elvast::corvana {
class CorvanaStore;
}
namespace elvast::memory {
class MemoryStore;
}

namespace elvast::delivery {

// What the notes record of one ended job; the Memory side defines it.
using JobNotesRecord = memory::JobNotesInput;

// The project notes pages kept in Memory.
class ProjectNotes {
 public:
  virtual ~ProjectNotes() = default;
  // The project's notes page as JSON for an agent's context; none without one.
  virtual std::expected<std::optional<Json>, ApiError> read_project_notes(std::string_view project_id) = 0;
  // Writes the job's run into the page and rewrites its generated sections.
  virtual std::expected<Json, ApiError> rebuild_project_notes(const JobNotesRecord& record) = 0;
};

// The notes pages of the profile's Memory.
std::shared_ptr<ProjectNotes> memory_project_notes(std::shared_ptr<memory::MemoryStore> memory);

// The chat turn that asked for a job, as far as the notes read it.
struct ChatJobLink {
  std::string conversation_id;
  std::string turn_id;
  std::optional<std::string> agent_id;
  Json turn_sources;  // the `sources` of the turn's prepared context; null when the turn is gone
};
// Best effort: none when the job was started outside chat or the read failed.
using ChatJobLookup = std::function<std::optional<ChatJobLink>(std::string_view job_id)>;

// The conversation turn of the chat tables that asked for the job, with the
// Memory sources its agent was given; none for a job started outside chat or
// an unreadable link. Takes the chat store's lock, so never call it under it.
std::optional<ChatJobLink> chat_job_link(const chat::ChatStore& chat, std::string_view job_id);
// chat_job_link over those tables; empty without them.
ChatJobLookup chat_job_lookup(const std::optional<chat::ChatStore>& chat);

struct JobNotesServices {
  ProjectNotes* notes;
  DeliveryStore* store;
  ReleaseStorage* release_storage;
  corvana::CorvanaStore* corvana;
  ChatJobLookup chat_job;  // empty: no chat
};

// The rebuild's answer, {"changed": false, "reason": "still going"} for a job
// not yet ended, or the error of the job, project or rebuild.
std::expected<Json, ApiError> record_job_in_project_notes(const JobNotesServices& services,
                                                          std::string_view project_id, std::string_view job_id);
// The notes only for an agent whose Memory access is exactly "read" or "write".
std::expected<std::optional<Json>, ApiError> job_project_notes(ProjectNotes& notes, std::string_view project_id,
                                                               const std::optional<std::string>& memory_access);

// The Memory sources: the turn's, then the launch context's revisions and page.
std::optional<Json> job_sources(const Json& turn_sources, const Json& activity);

// "job_" and 24 hex digits of either case.
bool is_job_id(std::string_view text);
// The parameter as an unsigned number: 400 "Send <name> once." or 400 "Give
// <name> as a number."; none when absent.
std::expected<std::optional<std::uint64_t>, ApiError> query_number(std::string_view query, std::string_view name);
// The status's `tip` when it is text.
std::optional<std::string> contribution_tip(const Json& status);

}  // namespace elvast::delivery
