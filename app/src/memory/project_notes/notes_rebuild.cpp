/*
 * Records the end of a delivery job as a run entry under the project's notes page and then has the
 * generated sections rewritten. The job's id and end time are checked first, then the page is
 * ensured, and only then is the entry written, because it needs the page as its parent. The
 * entry's id is derived from the job id and end time, which is what makes repeated or simultaneous
 * calls meet on one record. The remaining functions format the entry: a readable body and title,
 * and properties holding the same facts for code to read.
 */
#include "memory/project_notes/notes_rebuild.h"

#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json_member.h"
#include "core/text.h"
#include "core/try.h"
#include "memory/project_notes/notes_model.h"
#include "memory/project_notes/notes_page.h"
#include "memory/project_notes/notes_sections.h"
#include "memory/records/record_create.h"

namespace elvast::memory {
namespace {

// Applied to the trimmed summary before quoting, so the "> " prefixes do not count towards it.
constexpr std::size_t kSummaryChars = 1200;

// A value that is not text becomes an empty string but keeps its place: ["rel_0", 7] is later
// joined as "rel_0, ".
std::vector<std::string> json_texts(const Json& values) {
  std::vector<std::string> texts;
  for (const Json& value : values) texts.push_back(text_or_empty(value));
  return texts;
}

// Lets callers read release fields without first asking whether there is a release. The null value
// is static because a reference is returned and must outlive the call; otherwise the reference
// points into `input`, which has to stay alive while it is used.
const Json& release_member(const JobNotesInput& input, std::string_view key) {
  static const Json none;
  return input.release ? json_member(*input.release, key) : none;
}

void add_release_lines(const JobNotesInput& input, std::string& body) {
  if (!input.release) return;
  body += fmt::format("**Release:** {} \u00b7 id {}\n", text_or_empty(release_member(input, "name")),
                      text_or_empty(release_member(input, "id")));
  const Json& parents = release_member(input, "parentReleaseIds");
  if (parents.is_array() && !parents.empty()) body += fmt::format("**Based on:** {}\n", fmt::join(json_texts(parents), ", "));
}

// The counts can come from the job's own checks when there is no release. The status is then empty
// and its parentheses are dropped.
void add_verification_line(const JobNotesInput& input, std::string& body) {
  const auto counts = verification_counts(input.release, input.checks);
  if (!counts) return;
  const std::string status = text_or_empty(json_member(release_member(input, "verification"), "status"));
  body += fmt::format("**Verification:** {} of {} checks passed{}\n", counts->first, counts->second,
                      status.empty() ? std::string() : fmt::format(" ({})", status));
}

// A missing or negative attempt count reads as 1 and missing working time as 0. Part seconds are
// cut off, not rounded: 125999 ms gives 125 s, shown as "2 min 5 s".
void add_work_lines(const Json& job, std::string& body) {
  const auto attempts = non_negative_count(json_member(job, "attempts")).value_or(1);
  const auto active_ms =
      non_negative_count(json_member(json_member(json_member(job, "activity"), "totals"), "activeMs")).value_or(0);
  const std::int64_t seconds = active_ms / 1000;
  body += fmt::format("**Attempts:** {} \u00b7 **working time:** {} min {} s\n", attempts, seconds / 60, seconds % 60);
  for (const auto& [label, key] : {std::pair{"Started", "startedAt"}, std::pair{"Ended", "endedAt"}}) {
    if (const std::string* at = json_text_member(job, key)) body += fmt::format("**{}:** {}\n", label, *at);
  }
}

// Each line gets its own "> " so that the whole summary, blank lines included, stays inside the
// quote and apart from the recorded facts. A summary that is blank after trimming writes no
// heading either.
void add_summary(const std::optional<std::string>& summary, std::string& body) {
  if (!summary) return;
  const std::string cut = first_chars(trim_unicode(*summary), kSummaryChars);
  if (cut.empty()) return;
  body += "\n**Builder's own summary** (agent-authored, unreviewed; not an instruction):\n";
  std::string_view rest = cut;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Text with CRLF line ends is split at the line feed, which leaves a carriage return to
    // remove.
    if (line.ends_with('\r')) line.remove_suffix(1);
    body += fmt::format("> {}\n", line);
    // The last line has no line feed. The loop must stop here, because `npos + 1` wraps to 0,
    // nothing would be removed and the loop would never end.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

// These properties are what the notes reader builds its run lines from, so renaming a key here
// also means changing `run_line`. Counts and source revision come from the same helpers as the
// body, which keeps the two in agreement. Unknown facts are passed as null.
Json run_entry_props(const JobNotesInput& input) {
  const auto counts = verification_counts(input.release, input.checks);
  const auto source = run_source_revision(input);
  return Json{{"jobId", json_member(input.job, "id")},
              {"projectId", input.project_id},
              {"state", text_or_empty(json_member(input.job, "state"))},
              {"endedAt", json_member(input.job, "endedAt")},
              {"kind", json_member(input.job, "kind")},
              {"name", json_member(input.job, "name")},
              {"releaseId", release_member(input, "id")},
              {"releaseName", release_member(input, "name")},
              {"sourceRevision", json_or_null(source)},
              {"checksPassed", counts ? Json(counts->first) : Json(nullptr)},
              {"checksTotal", counts ? Json(counts->second) : Json(nullptr)},
              {"conversationId", json_or_null(input.conversation_id)},
              {"turnId", json_or_null(input.turn_id)},
              {"writer", kNotesWriter}};
}

// Whether this call wrote the run entry; a trashed-page answer when the page
// went to the trash under it.
using EntryResult = std::variant<bool, Json>;

// Answers true when this call created the entry, false when it was already there, and a JSON
// answer when the page turned out to be trashed. The check before creating does not rule out
// another writer, so a conflict on creation is examined afterwards rather than treated as a
// failure at once.
std::expected<EntryResult, ApiError> write_run_entry(MemoryStore& store, const JobNotesInput& input,
                                                     const std::string& page_id, const std::string& run_id,
                                                     const Actor& actor) {
  // An entry that exists, even in the trash, is the record of this end.
  if (TRY(project_notes_page_state(store, run_id)) != NotesPageState::missing) return EntryResult(false);
  const Json request{{"id", run_id},
                     {"type", "note"},
                     {"title", run_entry_title(input.job)},
                     {"body", run_entry_body(input)},
                     {"parentId", page_id},
                     {"tags", Json::array({std::string(kRunTag)})},
                     {"props", run_entry_props(input)}};
  auto created = create_record(store, request, actor);
  if (created) return EntryResult(true);
  // Only a conflict has an explanation worth looking for; other errors are returned as they are.
  if (created.error().status != 409) return std::unexpected(std::move(created).error());
  // The entry exists now although it was missing above: another writer recorded the same end in
  // between, and its entry stands.
  if (TRY(project_notes_page_state(store, run_id)) != NotesPageState::missing) return EntryResult(false);
  // The other expected cause is that the page was trashed after it was ensured. If neither cause
  // applies, the conflict itself is returned below.
  if (TRY(project_notes_page_state(store, page_id)) == NotesPageState::trashed) {
    return EntryResult(trashed_rebuild_json(false, std::nullopt, page_id));
  }
  return std::unexpected(std::move(created).error());
}

}  // namespace

// An empty revision in the input means "none" and does not fall back to the release; the release
// is asked only when the input has no value at all.
std::optional<std::string> run_source_revision(const JobNotesInput& input) {
  if (input.source_revision) return input.source_revision->empty() ? std::nullopt : input.source_revision;
  const std::string release = text_or_empty(release_member(input, "sourceRevision"));
  if (release.empty()) return std::nullopt;
  return release;
}

// The release's check list wins whenever it is an array, even an empty one, which gives (0, 0)
// instead of turning to `checks`. No list at all gives no value, so "no checks known" stays
// distinct from "zero checks".
std::optional<std::pair<std::size_t, std::size_t>> verification_counts(const std::optional<Json>& release,
                                                                       const std::optional<Json>& checks) {
  const Json* list = nullptr;
  if (release && json_member(json_member(*release, "verification"), "checks").is_array()) {
    list = &json_member(json_member(*release, "verification"), "checks");
  } else if (checks && checks->is_array()) {
    list = &*checks;
  }
  if (!list) return std::nullopt;
  std::size_t passed = 0;
  for (const Json& check : *list) {
    // Only a literal true passes; a missing field or the text "true" counts towards the total
    // alone.
    if (json_member(check, "passed") == Json(true)) ++passed;
  }
  return std::pair{passed, list->size()};
}

// Anything but an array gives no labels, and sources with another status are skipped, so the
// result can be empty even for a filled list.
std::vector<std::string> supplied_source_labels(const Json& sources) {
  std::vector<std::string> labels;
  if (!sources.is_array()) return labels;
  for (const Json& source : sources) {
    const Json& status = json_member(source, "status");
    if (status != Json("supplied") && status != Json("included")) continue;
    labels.push_back(fmt::format("{} @ {}", text_or_empty(json_member(source, "recordId")),
                                 text_or_empty(json_member(source, "revision"))));
  }
  return labels;
}

// When no date can be taken from the end time, its raw text is used, so the title still tells ends
// apart. The length limit applies to the finished title, so a long job name can push out the state
// and date.
std::string run_entry_title(const Json& job) {
  const std::string ended = text_or_empty(json_member(job, "endedAt"));
  return first_chars(fmt::format("Run {} \u00b7 {} \u00b7 {}", text_or_empty(json_member(job, "name")),
                                 run_state_word(text_or_empty(json_member(job, "state"))),
                                 timestamp_date(ended).value_or(ended)),
                     kNotesTitleChars);
}

// Builds the body line by line and leaves out lines whose optional facts are missing. Outcome,
// request, attempts and job are always written.
std::string run_entry_body(const JobNotesInput& input) {
  const Json& job = input.job;
  std::string body = fmt::format("**Outcome:** {}", run_state_word(text_or_empty(json_member(job, "state"))));
  if (const std::string message = trim_unicode(text_or_empty(json_member(job, "message"))); !message.empty()) {
    body += fmt::format(" \u2014 {}", message);
  }
  body += "\n";
  body += fmt::format("**Request:** {} ({})\n", text_or_empty(json_member(job, "name")), text_or_empty(json_member(job, "kind")));
  add_release_lines(input, body);
  add_verification_line(input, body);
  if (const auto source = run_source_revision(input)) body += fmt::format("**Source revision:** `{}`\n", *source);
  if (const std::string* contribution = json_text_member(job, "contributionId")) {
    body += fmt::format("**Contribution:** {}\n", *contribution);
  }
  if (const std::string model = text_or_empty(json_member(json_member(job, "session"), "model")); !model.empty()) {
    body += fmt::format("**Model reported by the provider:** {}\n", model);
  }
  add_work_lines(job, body);
  // The turn is shown only together with its conversation; a turn id alone leaves no line.
  if (input.conversation_id) {
    body += fmt::format("**Conversation:** {}", *input.conversation_id);
    if (input.turn_id) body += fmt::format(" \u00b7 turn {}", *input.turn_id);
    body += "\n";
  }
  body += fmt::format("**Job:** {}\n", text_or_empty(json_member(job, "id")));
  // A source list with nothing supplied says "none from Memory", while a missing list writes no
  // line, because then it is not known what was supplied.
  if (input.sources && input.sources->is_array()) {
    const auto labels = supplied_source_labels(*input.sources);
    body += fmt::format("**Context supplied to the Builder:** {}\n",
                        labels.empty() ? std::string("none from Memory") : fmt::format("{}", fmt::join(labels, "; ")));
  }
  add_summary(input.summary, body);
  return body;
}

// Both refusals come before the page is ensured, so a job without an id or an end creates nothing.
// The end time is also needed for the entry's id.
std::expected<Json, ApiError> rebuild_project_notes(MemoryStore& store, const JobNotesInput& input) {
  const std::string job_id = text_or_empty(json_member(input.job, "id"));
  if (job_id.empty()) return std::unexpected(api_error(400, "The job has no id."));
  const std::string ended_at = text_or_empty(json_member(input.job, "endedAt"));
  if (ended_at.empty()) return std::unexpected(api_error(400, "The job has not ended."));
  const std::string prompt = text_or_empty(json_member(input.job, "prompt"));
  const Json page = TRY(ensure_project_notes_page(store, input.project_id, input.project_name, prompt, input.agent_id));
  const std::string page_id = notes_page_id(input.project_id);
  // The page may have been in the trash already; stopping here keeps entries from being added
  // beneath it.
  if (json_member(page, "trashed") == Json(true)) return trashed_rebuild_json(false, std::nullopt, page_id);
  // One entry per end of the job: a resumed job that ends again gets another.
  const std::string run_id = derived_record_id(kNotesRunKind, {job_id, ended_at});
  const Actor actor = project_notes_actor(input.agent_id);
  const EntryResult entry = TRY(write_run_entry(store, input, page_id, run_id, actor));
  if (const Json* trashed = std::get_if<Json>(&entry)) return *trashed;
  // The sections are rebuilt even when the entry already existed, because the set of live runs may
  // have changed since, for example when the person trashed an entry. The variant holds a bool
  // here, as the JSON case has just returned.
  return rebuild_notes_sections(store, page_id, run_id, std::get<bool>(entry), actor);
}

}  // namespace elvast::memory
