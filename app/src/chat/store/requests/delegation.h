#pragma once
// Small pure helpers that shape work handed from a conversation to a
// delivery job, and the origin of Memory records that chat tools create.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/store/service/chat_service.h"
#include "chat/store/tables/chat_turn.h"
#include "core/json.h"

namespace elvast::chat {

struct AgentIdentity {
  std::string id{};
  std::string name{};
};

struct ChatProject {
  std::string id{};
  std::string name{};
  std::optional<std::string> newest_release{};
};

AgentIdentity agent_identity(const ChatTurn& turn);
// The first 30 projects of the repository with a text id and name, each
// with its newest release's name; none without the repository.
std::vector<ChatProject> projects_for_chat(ChatService& service);
// The first project whose id equals the request exactly or whose name
// equals it ignoring ASCII case.
std::optional<ChatProject> matching_projects(ChatService& service, std::string_view requested);
// The `releases` array of a release list answer.
std::optional<Json> project_releases(const Json& release_list);
// {at, by, byId, grants, release, to, toId}.
Json delegation_json(const ChatTurn& turn, std::string_view release_name, const AgentIdentity& worker);

}  // namespace elvast::chat
