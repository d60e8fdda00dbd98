/*
 * Reads projects and releases from the delivery service and shapes them for handing work from a
 * chat turn to a worker. Lookup by id or name goes through the same capped list that is offered to
 * the chat, so both see the same projects. Malformed entries are skipped and failed calls yield
 * fewer details or an empty result, not an error.
 */
#include "chat/store/requests/delegation.h"

#include "core/ascii_case.h"
#include "core/json_member.h"
#include "core/timestamp.h"

namespace elvast::chat {

AgentIdentity agent_identity(const ChatTurn& turn) { return {turn.agent_id, turn.agent_name}; }

std::vector<ChatProject> projects_for_chat(ChatService& service) {
  constexpr std::size_t kOffered = 30;
  std::vector<ChatProject> offered;
  if (!service.delivery) return offered;
  auto projects = service.delivery->list_projects();
  if (!projects) return offered;
  for (const auto& project : *projects) {
    // Counts accepted projects, so entries skipped below do not use up one of the 30 places.
    if (offered.size() == kOffered) break;
    const Json& id = json_member(project, "id");
    const Json& name = json_member(project, "name");
    if (!id.is_string() || !name.is_string()) continue;
    ChatProject chat_project{id.get<std::string>(), name.get<std::string>(), std::nullopt};
    // One extra call per offered project; if it fails, the project is still offered without a
    // release name.
    if (auto list = service.delivery->list_releases(chat_project.id)) {
      const Json& releases = json_member(*list, "releases");
      if (releases.is_array() && !releases.empty()) {
        // Relies on the release list running from oldest to newest.
        const Json& newest = json_member(releases.back(), "name");
        if (newest.is_string()) chat_project.newest_release = newest.get<std::string>();
      }
    }
    offered.push_back(std::move(chat_project));
  }
  return offered;
}

// Id and name are tested together on each project, so list order decides: an earlier name match
// beats a later exact id. Projects beyond the offered 30 are not found.
std::optional<ChatProject> matching_projects(ChatService& service, std::string_view requested) {
  for (auto& project : projects_for_chat(service)) {
    if (project.id == requested || equals_ignoring_ascii_case(project.name, requested)) return std::move(project);
  }
  return std::nullopt;
}

std::optional<Json> project_releases(const Json& release_list) {
  const Json& releases = json_member(release_list, "releases");
  if (!releases.is_array()) return std::nullopt;
  return releases;
}

Json delegation_json(const ChatTurn& turn, std::string_view release_name, const AgentIdentity& worker) {
  return {{"at", now_timestamp()},
          {"by", turn.agent_name},
          {"byId", turn.agent_id},
          {"grants", Json::array({"files, commands, screenshots and local previews inside the project folder",
                                  "the programs the grant names"})},
          {"release", release_name},
          {"to", worker.name},
          {"toId", worker.id}};
}

}  // namespace elvast::chat
