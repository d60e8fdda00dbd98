/*
 * Gathers what is known about a finished job into one record and hands it to the project notes to
 * be rebuilt. The record draws on the job itself, the project, a release or contribution, the
 * job's events and the chat turn linked to it. Failing to read the job or the project ends the
 * work with an error, while the other lookups only leave their part of the record empty. Further
 * down are the reading of notes by access level and the checks of job ids and numeric query
 * parameters.
 */
#include "delivery/notes/job_notes.h"

#include <fmt/format.h>

#include "chat/store/tables/chat_job.h"
#include "chat/store/tables/chat_turn.h"
#include "core/json_member.h"
#include "core/request_input.h"
#include "core/text.h"
#include "core/try.h"
#include "core/url.h"
#include "corvana/store/contributions.h"
#include "corvana/store/projects.h"
#include "delivery/store/job_events.h"
#include "delivery/store/job_view.h"
#include "memory/project_notes/notes_page.h"
#include "memory/project_notes/notes_reading.h"

namespace elvast::delivery {
namespace {

constexpr std::uint64_t kNotesEventPage = 1000;
// Together with the page size this caps a job at 50 × 1000 = 50,000 events.
constexpr int kNotesEventPages = 50;

// Returns a reference into `value`, which must therefore outlive it, or to one shared empty value
// when `value` is no object or lacks the key. Lookups can be chained without checking each level.
const Json& member(const Json& value, const char* key) {
  static const Json none;
  return value.is_object() && value.contains(key) ? value[key] : none;
}

std::optional<std::string> text_of(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// Pages forward from the last cursor. A short page means the end: 2,300 events come as 1000, 1000
// and 300. A cursor that does not advance also stops the loop, which would otherwise add the same
// page again. A failed read ends it too, and the caller gets the events read so far with no sign
// of the failure.
std::vector<Json> read_all_events(DeliveryStore& store, std::string_view job_id) {
  std::vector<Json> events;
  std::int64_t after = 0;
  for (int page = 0; page < kNotesEventPages; ++page) {
    auto read = job_events_after(store, job_id, after, kNotesEventPage);
    if (!read) break;
    events.insert(events.end(), read->events.begin(), read->events.end());
    if (read->events.size() < kNotesEventPage || read->cursor <= after) break;
    after = read->cursor;
  }
  return events;
}

std::optional<std::string> latest_summary(const std::vector<Json>& events) {
  // Searches from the newest event back. The first summary met decides: if its text is missing or
  // no string the result is none, and older summaries are not tried.
  for (auto event = events.rbegin(); event != events.rend(); ++event) {
    if ((*event)["kind"] == "summary") return text_of(member((*event)["data"], "text"));
  }
  return std::nullopt;
}

std::optional<Json> check_data(const std::vector<Json>& events) {
  Json checks = Json::array();
  for (const Json& event : events) {
    if (event["kind"] == "check") checks.push_back(event["data"]);
  }
  // No checks gives none and not an empty array, so the record can tell the two apart.
  if (checks.empty()) return std::nullopt;
  return checks;
}

Json field_or_null(const Json& value, const char* key) { return member(value, key); }

// A readable release wins and ends the search, even when it names no source revision. The
// contribution's tip is used only when the job has no release or the release could not be read.
void add_release_facts(const JobNotesServices& services, const Job& job, JobNotesRecord& record) {
  if (job.release_id) {
    auto release = services.release_storage->read_release_json(job.project_id, *job.release_id);
    if (release) {
      // Taken before the next line moves the release away.
      record.source_revision = text_of(member(*release, "sourceRevision"));
      record.release = std::move(*release);
      return;
    }
  }
  if (!job.contribution_id) return;
  auto status = corvana::contribution_status(*services.corvana, job.project_id, *job.contribution_id);
  if (status) record.source_revision = contribution_tip(*status);
}

// Adapts the memory store's functions to the ProjectNotes interface and shares ownership of the
// store, so it lives as long as this object.
class MemoryProjectNotes final : public ProjectNotes {
 public:
  explicit MemoryProjectNotes(std::shared_ptr<memory::MemoryStore> memory) : memory_(std::move(memory)) {}
  std::expected<std::optional<Json>, ApiError> read_project_notes(std::string_view project_id) override {
    return memory::read_project_notes(*memory_, project_id);
  }
  std::expected<Json, ApiError> rebuild_project_notes(const JobNotesRecord& record) override {
    return memory::rebuild_project_notes(*memory_, record);
  }

 private:
  std::shared_ptr<memory::MemoryStore> memory_;
};

}  // namespace

std::shared_ptr<ProjectNotes> memory_project_notes(std::shared_ptr<memory::MemoryStore> memory) {
  return std::make_shared<MemoryProjectNotes>(std::move(memory));
}

std::optional<ChatJobLink> chat_job_link(const chat::ChatStore& chat, std::string_view job_id) {
  auto link = chat::find_chat_job_by_job_id(chat, job_id);
  // A failed lookup and a job without a chat link look the same to the caller.
  if (!link || !*link) return std::nullopt;
  ChatJobLink found{(*link)->conversation_id, (*link)->turn_id, (*link)->agent_id, Json()};
  // If the turn cannot be found the link is still returned, with its sources left empty.
  if (auto turn = chat::find_turn_locked(chat, found.turn_id)) found.turn_sources = json_member(turn->manifest, "sources");
  return found;
}

// Without a chat store the lookup itself is empty, so callers must test it before calling.
// Otherwise it captures its own copy of the store object and does not depend on the argument's
// lifetime.
ChatJobLookup chat_job_lookup(const std::optional<chat::ChatStore>& chat) {
  if (!chat) return {};
  return [chat = *chat](std::string_view job_id) { return chat_job_link(chat, job_id); };
}

// Lists the turn's sources first, then the notes revisions given at launch, then one entry for the
// project page. Two turn sources and one revision give 2 + 1 + 1 = 4 entries. The result is none
// when nothing was added.
std::optional<Json> job_sources(const Json& turn_sources, const Json& activity) {
  Json sources = Json::array();
  if (turn_sources.is_array()) {
    // Iterates by value so that setting the origin, which replaces one already there, changes a
    // copy and not the caller's data.
    for (Json source : turn_sources) {
      if (!source.is_object()) continue;
      source["origin"] = "agent preparation";
      sources.push_back(std::move(source));
    }
  }
  const Json& launch = member(activity, "launchContext");
  if (launch.is_object()) {
    const Json& revisions = member(launch, "revisions");
    if (revisions.is_array()) {
      for (const Json& revision : revisions) {
        sources.push_back(Json{{"origin", "project notes at launch"},
                               {"recordId", field_or_null(revision, "recordId")},
                               {"revision", field_or_null(revision, "revision")},
                               {"section", field_or_null(revision, "section")},
                               {"status", "supplied"},
                               {"trust", field_or_null(revision, "trust")}});
      }
    }
    // The page entry is added for every launch context; its status is "supplied" only if at least
    // one revision came with it.
    const bool supplied = revisions.is_array() && !revisions.empty();
    sources.push_back(Json{{"factCharacters", field_or_null(launch, "factCharacters")},
                           {"instructionCharacters", field_or_null(launch, "instructionCharacters")},
                           {"memoryAccess", field_or_null(launch, "memoryAccess")},
                           {"origin", "project page at launch"},
                           {"recordId", field_or_null(launch, "pageId")},
                           {"revision", field_or_null(launch, "pageRevision")},
                           {"status", supplied ? "supplied" : "none"}});
  }
  if (sources.empty()) return std::nullopt;
  return sources;
}

std::expected<Json, ApiError> record_job_in_project_notes(const JobNotesServices& services,
                                                          std::string_view project_id, std::string_view job_id) {
  const Job job = TRY(get_project_job(*services.store, project_id, job_id));
  // An unfinished job is an ordinary answer and not an error, and the notes stay untouched. A job
  // in an ended state but without an end time counts as unfinished too.
  if (is_active_job_state(job.state) || !job.ended_at) return Json{{"changed", false}, {"reason", "still going"}};
  JobNotesRecord record;
  record.project_id = job.project_id;
  record.job = job_json(*services.store, job);
  // Replaces the prompt written by job_json, so this must follow the line above.
  record.job["prompt"] = memory::notes_goal(job.prompt);
  const Json project = TRY(corvana::read_project_detail(*services.corvana, project_id));
  // A missing name, or one that is not a string, falls back to the project id.
  record.project_name = text_of(member(project, "name")).value_or(std::string(project_id));
  add_release_facts(services, job, record);
  const std::vector<Json> events = read_all_events(*services.store, job.id);
  record.summary = latest_summary(events);
  record.checks = check_data(events);
  // Stays null without a chat link; job_sources() then skips the turn's part and can still list
  // the launch context.
  Json turn_sources;
  if (services.chat_job) {
    if (auto link = services.chat_job(job.id)) {
      record.conversation_id = link->conversation_id;
      record.turn_id = link->turn_id;
      record.agent_id = link->agent_id;
      turn_sources = link->turn_sources;
    }
  }
  record.sources = job_sources(turn_sources, job.activity);
  return services.notes->rebuild_project_notes(record);
}

std::expected<std::optional<Json>, ApiError> job_project_notes(ProjectNotes& notes, std::string_view project_id,
                                                               const std::optional<std::string>& memory_access) {
  // An absent access value equals neither word, so it gives none, as any other value does, and the
  // notes are not read.
  if (memory_access != "read" && memory_access != "write") return std::optional<Json>();
  return notes.read_project_notes(project_id);
}

// 28 characters are the prefix of 4 plus 24 hex digits, in either case. The cast is needed because
// isxdigit is undefined for negative char values.
bool is_job_id(std::string_view text) {
  if (text.size() != 28 || !text.starts_with("job_")) return false;
  for (char c : text.substr(4)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::expected<std::optional<std::uint64_t>, ApiError> query_number(std::string_view query, std::string_view name) {
  // The bare query is put behind a fixed base so that the URL parser can split it.
  auto url = parse_url("http://localhost/?" + std::string(query));
  if (!url) return std::unexpected(api_error(400, fmt::format("Give {} as a number.", name)));
  auto value = TRY(single_query_param(*url, name));
  // An absent parameter is none, while one that is present but empty fails below as not a number.
  if (!value) return std::optional<std::uint64_t>();
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t number = 0;
  bool valid = !digits.empty();
  for (char c : digits) {
    // Once `valid` is false the rest of the chain is skipped, so a bad character or an overflow
    // cannot be undone by later digits. 18446744073709551615 passes; with a last digit of 6 the
    // multiplication still fits and the addition overflows.
    valid = valid && c >= '0' && c <= '9' && !__builtin_mul_overflow(number, 10u, &number) &&
            !__builtin_add_overflow(number, unsigned(c - '0'), &number);
  }
  if (!valid) return std::unexpected(api_error(400, fmt::format("Give {} as a number.", name)));
  return std::optional(number);
}

// None when the status is no object or its tip is missing or not a string.
std::optional<std::string> contribution_tip(const Json& status) { return text_of(member(status, "tip")); }

}  // namespace elvast::delivery
