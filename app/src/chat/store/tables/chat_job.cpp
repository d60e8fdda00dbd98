/*
 * Stores and finds the rows of chat_jobs that tie a conversation's requests to jobs, and decides
 * whether a new link may be made. Rows become ChatJob values through one reader, which the queries
 * here share. The functions taking a DbConnection run inside a read or write the caller already
 * holds, while those taking a ChatStore open one themselves and mostly wrap the former. Linking
 * passes through the lookup by request, the project check, the turn's manifest and the insert, in
 * that order and within one write.
 */
#include "chat/store/tables/chat_job.h"

#include <algorithm>
#include <cctype>

#include "chat/store/tables/chat_turn.h"
#include "chat/store/tables/conversation.h"
#include "core/json_member.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_query.h"

namespace elvast::chat {

// The length, 4 for "job_" plus 24 digits, is checked first, so the scan from position 4 stays
// inside the text.
bool is_job_path_id(std::string_view text) {
  if (text.size() != 28 || !text.starts_with("job_")) return false;
  // The cast matters: isxdigit is undefined for a negative value, which a plain char above 0x7F
  // can be.
  return std::all_of(text.begin() + 4, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

using memory::from_database;

// Reads columns by name, so the order of the SELECT * does not matter. The first column that
// cannot be read ends the conversion with its error.
DbResult<ChatJob> chat_job_from_row(const DbRow& row) {
  ChatJob j;
  // These six are read as required text; the first pair's type fixes the type of the whole list,
  // so each target must be a plain string.
  for (auto [name, field] : {std::pair{"request_id", &j.request_id}, {"conversation_id", &j.conversation_id},
                             {"job_id", &j.job_id}, {"project_id", &j.project_id}, {"turn_id", &j.turn_id},
                             {"created_at", &j.created_at}}) {
    auto value = row.text(name);
    if (!value) return std::unexpected(std::move(value).error());
    *field = std::move(*value);
  }
  // These four may be absent from a link, so they go through the optional reader and stay empty
  // when there is no value.
  for (auto [name, field] : {std::pair{"agent_id", &j.agent_id}, {"start_message_id", &j.start_message_id},
                             {"end_message_id", &j.end_message_id}, {"end_at", &j.end_at}}) {
    auto value = row.optional_text(name);
    if (!value) return std::unexpected(std::move(value).error());
    *field = std::move(*value);
  }
  return j;
}

// Absent optional fields appear as null rather than being left out, so the nine keys are there for
// every link.
Json chat_job_json(const ChatJob& job) {
  return {{"requestId", job.request_id},         {"conversationId", job.conversation_id},
          {"jobId", job.job_id},                 {"projectId", job.project_id},
          {"agentId", json_or_null(job.agent_id)}, {"turnId", job.turn_id},
          {"startMessageId", json_or_null(job.start_message_id)},
          {"endMessageId", json_or_null(job.end_message_id)}, {"createdAt", job.created_at}};
}

// Writes neither end_message_id nor end_at: a link starts without an outcome, even if the given
// job carries one.
std::expected<void, ApiError> insert_chat_job(DbConnection& connection, std::string_view account, const ChatJob& job) {
  TRY(from_database(connection.execute(
      "INSERT INTO chat_jobs(request_id, account_id, conversation_id, job_id, project_id, agent_id, turn_id, "
      "start_message_id, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      job.request_id, account, job.conversation_id, job.job_id, job.project_id, job.agent_id, job.turn_id,
      job.start_message_id, job.created_at)));
  return {};
}

// A job linked to another conversation or account gives the same 404 as a job that does not exist.
std::expected<ChatJob, ApiError> find_conversation_job(DbConnection& connection, std::string_view account,
                                                       std::string_view conversation_id, std::string_view job_id) {
  auto found = TRY(from_database(
      query_optional(connection, "SELECT * FROM chat_jobs WHERE conversation_id=?1 AND job_id=?2 AND account_id=?3",
                     chat_job_from_row, conversation_id, job_id, account)));
  if (!found) return std::unexpected(api_error(404, "That job is not in this conversation."));
  return std::move(*found);
}

std::expected<std::vector<ChatJob>, ApiError> list_conversation_jobs(DbConnection& connection,
                                                                     std::string_view account,
                                                                     std::string_view conversation_id) {
  // The rowid settles links made at the same created_at. check_conversation_project relies on this
  // order when it takes the front link as the oldest.
  return from_database(query_rows(
      connection, "SELECT * FROM chat_jobs WHERE conversation_id=?1 AND account_id=?2 ORDER BY created_at, rowid",
      chat_job_from_row, conversation_id, account));
}

// An unknown job is a success holding an empty optional, so callers must tell it apart from an
// error.
std::expected<std::optional<ChatJob>, ApiError> find_chat_job_by_job_id(const ChatStore& store,
                                                                        std::string_view job_id) {
  return store.memory->read([&](DbConnection& c) {
    return from_database(query_optional(c, "SELECT * FROM chat_jobs WHERE job_id=?1 AND account_id=?2",
                                        chat_job_from_row, job_id, store.account_id));
  });
}

namespace {
// Takes a connection so that link_conversation_job can look up the request inside its own write;
// find_chat_job_by_request wraps it in a read.
std::expected<std::optional<ChatJob>, ApiError> job_by_request(DbConnection& c, std::string_view account,
                                                               std::string_view request_id) {
  return from_database(query_optional(c, "SELECT * FROM chat_jobs WHERE request_id=?1 AND account_id=?2",
                                      chat_job_from_row, request_id, account));
}
}  // namespace

std::expected<std::optional<ChatJob>, ApiError> find_chat_job_by_request(const ChatStore& store,
                                                                         std::string_view request_id) {
  return store.memory->read([&](DbConnection& c) { return job_by_request(c, store.account_id, request_id); });
}

// Settings come first and the links are listed only when they name no project. For example,
// settings naming "A" refuse "B" even in a conversation without links.
std::expected<void, ApiError> check_conversation_project(DbConnection& connection, std::string_view account,
                                                         std::string_view conversation_id,
                                                         const std::optional<std::string>& project_id) {
  auto conversation = TRY(find_conversation(connection, account, conversation_id));
  std::optional<std::string> bound;
  const Json& named = json_member(conversation.settings, "projectId");
  // A missing, non-string or empty projectId counts as naming no project, and the oldest link
  // decides instead.
  if (named.is_string() && !named.get_ref<const std::string&>().empty()) {
    bound = named.get<std::string>();
  } else {
    auto links = TRY(list_conversation_jobs(connection, account, conversation_id));
    if (!links.empty()) bound = links.front().project_id;
  }
  // With neither source the conversation is unbound and any project passes. An empty project_id
  // never equals a bound one, so a bound conversation refuses it with 409.
  if (!bound || bound == project_id) return {};
  return std::unexpected(
      api_error(409, "This conversation is bound to a project. Start a new chat for another project."));
}

std::expected<void, ApiError> check_conversation_project_locked(const ChatStore& store,
                                                                std::string_view conversation_id,
                                                                const std::optional<std::string>& project_id) {
  return store.memory->read([&](DbConnection& c) {
    return check_conversation_project(c, store.account_id, conversation_id, project_id);
  });
}

std::expected<std::optional<std::string>, ApiError> find_conversation_agent_locked(const ChatStore& store,
                                                                                   std::string_view conversation_id) {
  return store.memory->read([&](DbConnection& c) { return find_conversation_agent(c, conversation_id); });
}

// The lookup, checks and both writes share one write call, so an error returned from the lambda
// also undoes a manifest already stored.
std::expected<ChatJob, ApiError> link_conversation_job(const ChatStore& store, const JobLinkRequest& request) {
  return store.memory->write([&](DbConnection& c) -> std::expected<ChatJob, ApiError> {
    // This comes before the project check so that a repeated request gets its first link back,
    // whatever job or project it names now.
    if (auto stored = TRY(job_by_request(c, store.account_id, request.request_id))) {
      if (stored->conversation_id == request.conversation_id) return std::move(*stored);
      return std::unexpected(api_error(409, "That request ID is already in use."));
    }
    TRY(check_conversation_project(c, store.account_id, request.conversation_id, request.project_id));
    auto turn = TRY(find_turn(c, store.account_id, request.turn_id));
    Json manifest = TRY(manifest_object(turn));
    // Replaces only this key and keeps the rest of the manifest. A later link on the same turn
    // overwrites the earlier request here.
    manifest["deliveryRequest"] = {{"body", request.body}, {"label", request.label}};
    TRY(store_manifest(c, turn.id, manifest));
    // The start message id is made now, before any such message is written here, so it is fixed in
    // the row and a repeated request returns the same one.
    ChatJob link{.request_id = request.request_id,
                 .conversation_id = request.conversation_id,
                 .job_id = request.job_id,
                 .project_id = request.project_id,
                 .agent_id = request.agent_id,
                 .turn_id = request.turn_id,
                 .start_message_id = new_uuid_string(),
                 .end_message_id = std::nullopt,
                 .end_at = std::nullopt,
                 .created_at = now_timestamp()};
    // A job id that is already linked makes this insert fail, and the error takes the manifest
    // change back with it.
    TRY(insert_chat_job(c, store.account_id, link));
    return link;
  });
}

}  // namespace elvast::chat
