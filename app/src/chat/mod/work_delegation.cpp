/*
 * Turns work proposed in an agent's reply into a job. dispatch_proposed_work goes through a
 * conversation's recent turns under a lock and calls delegate_work for each open proposal; that
 * checks the worker, the permissions and Claude Code, then settles project and release name and
 * requests the job. The checks come before anything is created, so a refusal there leaves no
 * project behind. The outcome goes into the turn's work record, which is moved only from
 * "proposed", so a decline that lands midway is not overwritten.
 */
#include "chat/mod/work_delegation.h"

#include <fmt/format.h>

#include <ranges>

#include "chat/mod/work_state.h"
#include "chat/store/requests/conversation_settings.h"
#include "chat/store/requests/delegation.h"
#include "chat/store/requests/job_request.h"
#include "chat/store/tables/chat_message.h"
#include "chat/store/tables/conversation.h"
#include "core/ascii_case.h"
#include "core/json_member.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"

namespace elvast::chat {
namespace {

constexpr std::size_t kSlugLength = 64;
// Tries the plain slug and then the endings -2 to -30.
constexpr int kProjectAttempts = 30;
constexpr int kReleaseNameAttempts = 40;
// Shared by the check before a job starts and by the moves of the work record, so a decline reads
// the same wherever it is noticed.
constexpr std::string_view kNoLongerProposed = "This work is no longer proposed.";
constexpr std::string_view kUnnamedProject =
    "A project for this application could not be named; create one in Projects and ask again.";

// The dash is not kept: it counts as a separator like a space, so "a -- b" becomes "a-b". Bytes
// outside ASCII are separators too.
bool slug_keeps(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}
// Narrower than slug_keeps: dot and underscore may stand inside a slug but not begin one.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void trim_dashes_and_dots(std::string& text, bool front) {
  auto edge = [](char c) { return c == '-' || c == '.'; };
  while (!text.empty() && edge(text.back())) text.pop_back();
  if (!front) return;
  std::size_t start = 0;
  while (start < text.size() && edge(text[start])) ++start;
  text.erase(0, start);
}

// Attempt 1 is the slug; attempt k is "<slug>-k", its slug cut to fit 64 bytes.
std::string project_candidate(const std::string& slug, int attempt) {
  if (attempt == 1) return slug;
  std::string candidate = fmt::format("{}-{}", slug, attempt);
  if (candidate.size() <= kSlugLength) return candidate;
  // 61 bytes, a dash and at most two digits make 64. A 64-byte slug at attempt 2 would be 66 bytes
  // long, so it is cut to 61 and ends up at 63. Slugs are ASCII, so a byte cut cannot split a
  // character.
  std::string cut = slug.substr(0, 61);
  // The cut can land just after a dash or dot, which would otherwise sit next to the dash before
  // the number.
  trim_dashes_and_dots(cut, false);
  return fmt::format("{}-{}", cut, attempt);
}

// Names count up from the plain one: "Shop", "Shop 2", "Shop 3". The cut at 76 leaves room for a
// space and two digits within the 80 allowed to the first name.
std::string release_candidate(const std::string& name, int n) {
  if (n == 1) return first_chars(name, 80);
  std::string cut = first_chars(name, 76);
  // The cut may end in white space; dropping it leaves a single space before the number.
  while (!cut.empty() && (cut.back() == ' ' || cut.back() == '\t' || cut.back() == '\n' || cut.back() == '\r')) {
    cut.pop_back();
  }
  return fmt::format("{} {}", cut, n);
}

// Gives the trimmed text, or the fallback when the value is not a string or holds nothing but
// white space.
std::string text_or(const Json& value, std::string fallback) {
  if (!value.is_string()) return fallback;
  std::string trimmed = trim_unicode(value.get_ref<const std::string&>());
  return trimmed.empty() ? fallback : trimmed;
}

// An empty release list matters to the caller: a requested change then has nothing to build on and
// is run as a new creation.
struct ChosenProject {
  std::string id;
  std::vector<std::pair<std::string, std::string>> releases;  // (id, name), oldest first
};

// Never reports an error: a list that cannot be fetched or read counts as no releases.
std::vector<std::pair<std::string, std::string>> releases_of(ChatService& service, const std::string& project_id) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto listed = service.delivery->list_releases(project_id);
  if (!listed) return pairs;
  const auto releases = project_releases(*listed);
  if (!releases) return pairs;
  for (const Json& release : *releases) {
    const Json& id = json_member(release, "id");
    const Json& name = json_member(release, "name");
    // Entries without a textual id and name are skipped, since a job can neither refer to them nor
    // be compared with them.
    if (id.is_string() && name.is_string()) pairs.emplace_back(id.get<std::string>(), name.get<std::string>());
  }
  return pairs;
}

std::expected<ChosenProject, ApiError> create_named_project(ChatService& service, const std::string& name) {
  const std::string slug = project_slug(name);
  for (int attempt = 1; attempt <= kProjectAttempts; ++attempt) {
    auto made = service.delivery->create_project(Json{{"name", project_candidate(slug, attempt)}, {"kind", "software"}});
    if (made) {
      const Json& id = json_member(*made, "id");
      // The project exists by now, so this does not go on to the next attempt, which would create
      // another one.
      if (!id.is_string()) return std::unexpected(api_error(409, std::string(kUnnamedProject)));
      return ChosenProject{id.get<std::string>(), {}};
    }
    // Only a 409 whose message contains "name" leads to the next candidate; any other failure is
    // returned at once. The loop therefore depends on that word staying in the delivery error.
    const bool name_taken = made.error().status == 409 && made.error().message.find("name") != std::string::npos;
    if (!name_taken) return std::unexpected(made.error());
  }
  return std::unexpected(api_error(409, std::string(kUnnamedProject)));
}

// The conversation's own project comes first, then one matching the project the proposal asks for,
// then a new one. A new project is named after the work, not after the project that was asked for
// and not found.
std::expected<ChosenProject, ApiError> choose_project(ChatService& service, const ConversationWorkState& state,
                                                      const Json& proposal, const std::string& name) {
  if (state.project_id) return ChosenProject{*state.project_id, state.releases};
  const std::string asked = text_or(json_member(proposal, "project"), "");
  if (!asked.empty()) {
    if (auto found = matching_projects(service, asked)) return ChosenProject{found->id, releases_of(service, found->id)};
  }
  return create_named_project(service, name);
}

// The first candidate no release and no live job of the project is named;
// the last one is taken unchecked.
std::expected<std::string, ApiError> free_release_name(ChatService& service, const std::string& project_id,
                                                       const std::string& name) {
  // A live job holds its name before any release carries it, so job names are checked as well as
  // releases. Canceled and failed jobs give theirs up.
  std::vector<std::string> job_names;
  for (const DeliveryJob& job : TRY(service.delivery->list_project_jobs(project_id))) {
    if (job.state == "canceled" || job.state == "failed" || !job.name) continue;
    job_names.push_back(*job.name);
  }
  for (int n = 1; n < kReleaseNameAttempts; ++n) {
    std::string candidate = release_candidate(name, n);
    if (TRY(service.delivery->release_name_taken(project_id, candidate))) continue;
    // Case is ignored: with a release "Shop" and a live job "shop 2", the work "Shop" gets "Shop
    // 3".
    const bool job_named = std::ranges::any_of(
        job_names, [&](const std::string& job_name) { return equals_ignoring_ascii_case(job_name, candidate); });
    if (!job_named) return candidate;
  }
  return release_candidate(name, kReleaseNameAttempts);
}

// Announces in the conversation that the work went to another agent, once:
// the note's id is kept on the work record before the note is written.
std::expected<void, ApiError> announce_hand_over(ChatService& service, std::string_view conversation_id,
                                                 const ChatTurn& proposing, const AgentIdentity& worker,
                                                 const std::string& release) {
  // Read again because the caller's copy may be older than the record, which may already hold a
  // note id from an earlier attempt.
  const ChatTurn turn = TRY(find_turn_locked(service.store, proposing.id));
  Json work = json_member(turn.manifest, "work");
  if (!work.is_object()) work = Json::object();
  std::string note_id;
  if (const Json& kept = json_member(work, "delegationMessageId"); kept.is_string()) {
    note_id = kept.get<std::string>();
  } else {
    note_id = new_uuid_string();
    work["delegationMessageId"] = note_id;
    // The move also tests the status: if the work was declined meanwhile it fails here, and no
    // note is written.
    TRY(move_turn_work(service.store, turn.id, work, {"proposed"}, kNoLongerProposed));
  }
  const std::string body = fmt::format(
      "I have handed “{}” to {}. Its progress, any question it has for you and the result appear here; routine steps "
      "inside your grant are decided without asking.",
      release, worker.name);
  const Json reference{{"type", "delegation"},
                       {"turnId", turn.id},
                       {"toAgentId", worker.id},
                       {"toAgentName", worker.name},
                       {"release", release}};
  TRY(service.memory().write([&](DbConnection& c) -> std::expected<bool, ApiError> {
    // The note speaks as the agent that proposed the work, not the one taking it over. The
    // participant is inserted first because the message needs its id as author.
    const std::string author = TRY(insert_participant(c, conversation_id, "agent", proposing.agent_id));
    return insert_message(c, service.account_id,
                          NewMessage{std::string(conversation_id), author, note_id, body, Json::array({reference}),
                                     std::nullopt, turn.id});
  }));
  return {};
}

// Missing permission is returned as an outcome and not as an error, so the work can wait for the
// person instead of failing. The turn's id becomes the job request's id.
std::expected<DelegationOutcome, ApiError> delegate(ChatService& service, std::string_view conversation_id,
                                                    const ChatTurn& turn, const Json& proposal) {
  if (!service.delivery) {
    return std::unexpected(api_error(503, "Devices on this computer is not open; nothing can run work here."));
  }
  // The member is indexed only after it is known to be a string, since indexing a missing key of a
  // const Json is not allowed. A proposal without a kind counts as "create".
  const std::string kind = json_member(proposal, "kind").is_string() ? proposal["kind"].get<std::string>() : "create";
  const std::string name = text_or(json_member(proposal, "name"), "Application");
  const std::string request = text_or(json_member(proposal, "request"), "");
  // The name has a default but the request has none: without it there is nothing to ask of the
  // worker.
  if (request.empty()) {
    return std::unexpected(api_error(400, "The agent's work request was empty; ask again in your own words."));
  }
  const ConversationWorkState state = TRY(service.memory().read(
      [&](DbConnection& c) { return conversation_work_state(service, c, conversation_id); }));
  // One running job per conversation; a second proposal fails until the first has ended.
  if (state.active) {
    return std::unexpected(
        api_error(409, "A job started from this conversation is still running; ask again when it has ended."));
  }
  AgentIdentity worker = agent_identity(turn);
  bool hand_over = false;
  // With no builder, or when the proposing agent is the builder itself, the proposer does the work
  // and nothing is announced.
  if (auto builder = TRY(service.agents->builder_agent()); builder && builder->id != turn.agent_id) {
    worker = AgentIdentity{builder->id, builder->name};
    hand_over = true;
  }
  NeedsPermission permission{{}, worker.id, worker.name};
  if (auto access = service.agents->check_work_access(worker.id, state.project_id); !access) {
    // Only a 403 that mentions "project work" counts as a permission the person can give. Any
    // other refusal, or a change to that wording, makes the work fail instead of wait.
    const bool canvas = access.error().status == 403 && access.error().message.find("project work") != std::string::npos;
    if (!canvas) return std::unexpected(access.error());
    permission.needs.emplace_back("agent");
  }
  // Checked even when agent access is already missing, so that both needs reach the person
  // together.
  if (service.delivery->project_grant_blocker()) permission.needs.emplace_back("grant");
  if (!permission.needs.empty()) return DelegationOutcome(std::move(permission));
  // Stands before the choice of project, which may create one, so that a missing program does not
  // leave an empty project.
  if (!find_claude_code(service)) {
    return std::unexpected(api_error(
        503, "Claude Code was not found on this computer. Install it, sign it in from a terminal, then ask again."));
  }
  const ChosenProject project = TRY(choose_project(service, state, proposal, name));
  bind_conversation_project(service, conversation_id, project.id);
  // A change needs a release as its base. In a project without releases it is requested as
  // "create", with an empty base list; otherwise the last release, the newest, is the base.
  const bool variation = kind == "change" && !project.releases.empty();
  const std::string release = TRY(free_release_name(service, project.id, name));
  const Json job_request{{"id", turn.id},
                         {"projectId", project.id},
                         {"kind", variation ? "variation" : "create"},
                         {"prompt", request},
                         {"baseReleaseIds", variation ? Json::array({project.releases.back().first}) : Json::array()},
                         {"name", release}};
  // The person may have declined while the project was chosen; nothing
  // starts then.
  const ChatTurn current = TRY(find_turn_locked(service.store, turn.id));
  if (json_member(json_member(current.manifest, "work"), "status") != "proposed") {
    return std::unexpected(api_error(409, std::string(kNoLongerProposed)));
  }
  // Both stay empty when the proposer does the work itself; the job request then names no other
  // worker.
  std::optional<AgentRecord> worker_record;
  std::optional<Json> delegation;
  if (hand_over) {
    delegation = delegation_json(turn, release, worker);
    TRY(announce_hand_over(service, conversation_id, turn, worker, release));
    worker_record = TRY(service.agents->agent(worker.id));
  }
  return DelegationOutcome(
      Started{TRY(request_conversation_job(service, conversation_id, job_request, worker_record, delegation))});
}

// A job started for work the person declined meanwhile does not go on.
void stop_declined_job(ChatService& service, const DelegationOutcome& outcome) {
  // Waiting and failed outcomes have no job to stop.
  const auto* started = std::get_if<Started>(&outcome);
  if (!started || !service.delivery) return;
  const Json& link = json_member(started->view, "link");
  const Json& project = json_member(link, "projectId");
  const Json& job = json_member(link, "jobId");
  if (!project.is_string() || !job.is_string()) return;
  // The work is declined whether or not the job can be stopped, so a failure here changes nothing
  // for the caller.
  ignore_failure(service.delivery->stop_job(project.get<std::string>(), job.get<std::string>()),
                 "a job that cannot be stopped has ended already or shows its own state");
}

// The work record after the outcome, over what the turn holds now (so what
// delegation wrote meanwhile stays).
Json record_outcome(Json work, const DelegationOutcome& outcome) {
  // Each branch adds its own fields over the record it was given, so the proposal and a kept
  // delegationMessageId survive.
  if (const auto* permission = std::get_if<NeedsPermission>(&outcome)) {
    work["status"] = "awaiting-permission";
    work["needs"] = permission->needs;
    work["workerAgentId"] = permission->worker_id;
    work["builderName"] = permission->worker_name;
  } else if (const auto* started = std::get_if<Started>(&outcome)) {
    const Json& link = json_member(started->view, "link");
    const Json& job = json_member(started->view, "job");
    work["status"] = "started";
    work["workerAgentId"] = json_member(link, "agentId");
    work["jobId"] = json_member(link, "jobId");
    work["projectId"] = json_member(link, "projectId");
    work["kind"] = json_member(job, "kind");
    work["name"] = json_member(job, "name");
    work["startedAt"] = now_timestamp();
  } else {
    work["status"] = "failed";
    work["error"] = std::get<ApiError>(outcome).message;
    work["endedAt"] = now_timestamp();
  }
  return work;
}

}  // namespace

// Makes a project name of at most 64 ASCII bytes that begins with a letter or digit. "My Shop.git"
// first becomes "My-Shop.git" and then "My-Shop-git".
std::string project_slug(std::string_view name) {
  const std::string trimmed = trim_unicode(name);
  std::string slug;
  bool in_run = false;
  for (char c : trimmed) {
    if (slug_keeps(c)) {
      // The dash is written only when a kept character follows, so a run of separators gives one
      // dash, and a run at the start or end gives none.
      if (in_run && !slug.empty()) slug.push_back('-');
      in_run = false;
      slug.push_back(c);
    } else {
      in_run = true;
    }
  }
  // Repeats until no pair is left: "a...b" becomes "a..b", then "a.b".
  for (auto at = slug.find(".."); at != std::string::npos; at = slug.find("..")) slug.replace(at, 2, ".");
  trim_dashes_and_dots(slug, true);
  if (slug.size() > kSlugLength) slug.resize(kSlugLength);
  // The cut to 64 bytes can expose a new dash or dot at the end.
  trim_dashes_and_dots(slug, false);
  if (slug.size() >= 4 && equals_ignoring_ascii_case(std::string_view(slug).substr(slug.size() - 4), ".git")) {
    slug.replace(slug.size() - 4, 4, "-git");
  }
  // Reached by names made only of symbols or non-ASCII letters, whose slug is empty, and by names
  // such as "_x".
  if (slug.empty() || !ascii_alnum(slug.front())) return "application";
  return slug;
}

DelegationOutcome delegate_work(ChatService& service, std::string_view conversation_id, const ChatTurn& turn,
                                const Json& proposal) {
  // Errors become one of the outcomes, so the dispatcher records a failure the same way as a start
  // or a wait.
  auto outcome = delegate(service, conversation_id, turn, proposal);
  if (!outcome) return outcome.error();
  return std::move(*outcome);
}

void dispatch_proposed_work(ChatService& service, std::string_view conversation_id) {
  constexpr std::int64_t kDispatchWindow = 50;
  // Held for the whole pass: two passes at once could both see the same turn as proposed and both
  // hand it over.
  std::lock_guard dispatching(service.work_dispatch_lock);
  auto turns = service.memory().read([&](DbConnection& c) {
    return recent_conversation_turns(c, service.account_id, conversation_id, kDispatchWindow);
  });
  // A failed read is not reported; the proposals are untouched and a later call can take them up.
  if (!turns) return;
  for (const ChatTurn& turn : std::views::reverse(*turns)) {
    if (turn.state != "replied") continue;
    const Json& work = json_member(turn.manifest, "work");
    if (json_member(work, "status") != "proposed") continue;
    const DelegationOutcome outcome = delegate_work(service, conversation_id, turn, json_member(work, "proposal"));
    // Read again because the hand-over may have stored the note's id meanwhile; building on the
    // older copy would erase it. If the read fails, the older copy is used.
    auto current = find_turn_locked(service.store, turn.id);
    Json base = current ? json_member(current->manifest, "work") : work;
    if (!base.is_object()) base = work;
    // Only a record still proposed takes the outcome: a decline that landed
    // while the work was handed over wins, and a job started for it is
    // stopped. A record that cannot be stored otherwise stays proposed; the
    // next read tries again and finds the job already started under the
    // turn's request id.
    auto stored = move_turn_work(service.store, turn.id, record_outcome(std::move(base), outcome), {"proposed"},
                                 kNoLongerProposed);
    if (!stored && stored.error().status == 409) stop_declined_job(service, outcome);
  }
}

}  // namespace elvast::chat
