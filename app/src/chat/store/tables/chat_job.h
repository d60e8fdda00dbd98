#pragma once
// Links from a conversation's job requests to delivery jobs: one per request
// id and one per job, all of a conversation on one project.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/store/tables/chat_store.h"
#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "db/db_row.h"

namespace elvast::chat {

// "job_" and 24 hexadecimal digits of either case: a delivery job id.
bool is_job_path_id(std::string_view text);

struct ChatJob {
  std::string request_id{};
  std::string conversation_id{};
  std::string job_id{};
  std::string project_id{};
  std::optional<std::string> agent_id{};
  std::string turn_id{};
  std::optional<std::string> start_message_id{};  // reserved for the start announcement
  std::optional<std::string> end_message_id{};    // set with end_at once the outcome is posted
  std::optional<std::string> end_at{};            // the job's ended_at when its outcome was posted
  std::string created_at{};
};

DbResult<ChatJob> chat_job_from_row(const DbRow& row);
// The nine keys of the link; its end time is not shown.
Json chat_job_json(const ChatJob& job);

std::expected<void, ApiError> insert_chat_job(DbConnection& connection, std::string_view account, const ChatJob& job);
// 404 "That job is not in this conversation."
std::expected<ChatJob, ApiError> find_conversation_job(DbConnection& connection, std::string_view account,
                                                       std::string_view conversation_id, std::string_view job_id);
// Oldest first, ties in insertion order.
std::expected<std::vector<ChatJob>, ApiError> list_conversation_jobs(DbConnection& connection,
                                                                     std::string_view account,
                                                                     std::string_view conversation_id);

std::expected<std::optional<ChatJob>, ApiError> find_chat_job_by_job_id(const ChatStore& store,
                                                                        std::string_view job_id);
std::expected<std::optional<ChatJob>, ApiError> find_chat_job_by_request(const ChatStore& store,
                                                                         std::string_view request_id);

// A conversation is bound to the project its settings name (a non-empty
// `projectId`), else to the project of its first job link. With a bound
// project only that project passes: 409 otherwise; 404 for a missing
// conversation.
std::expected<void, ApiError> check_conversation_project(DbConnection& connection, std::string_view account,
                                                         std::string_view conversation_id,
                                                         const std::optional<std::string>& project_id);
std::expected<void, ApiError> check_conversation_project_locked(const ChatStore& store,
                                                                std::string_view conversation_id,
                                                                const std::optional<std::string>& project_id);
std::expected<std::optional<std::string>, ApiError> find_conversation_agent_locked(const ChatStore& store,
                                                                                   std::string_view conversation_id);

struct JobLinkRequest {
  std::string request_id{};
  std::string conversation_id{};
  std::string project_id{};
  std::string turn_id{};
  Json body{};  // the job request as the chat API built it, kept unchanged
  std::string label{};
  std::string job_id{};
  std::string agent_id{};
};

// One transaction: the request's link when this conversation already made
// it (nothing else compared), 409 when another conversation did; otherwise
// records the request in the turn's manifest (`deliveryRequest`) and stores
// a new link with a reserved start message id.
std::expected<ChatJob, ApiError> link_conversation_job(const ChatStore& store, const JobLinkRequest& request);

}  // namespace elvast::chat
