#pragma once
// Work an agent proposed in its reply, carried to a running delivery job:
// who does it, what the person still has to allow, which project it lands
// in (a new one named after the application when the conversation has
// none), whether it builds anew or varies the newest release, and under a
// release name still free in the project.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chat/store/service/chat_service.h"
#include "chat/store/tables/chat_turn.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

struct NeedsPermission {
  std::vector<std::string> needs;  // "agent" and/or "grant", in that order
  std::string worker_id;
  std::string worker_name;
};
// Started holds the job view that the job request answered.
struct Started {
  Json view;
};
using DelegationOutcome = std::variant<NeedsPermission, Started, ApiError>;

// Runs without the chat store's lock held; takes it where it reads or writes.
DelegationOutcome delegate_work(ChatService& service, std::string_view conversation_id, const ChatTurn& turn,
                                const Json& proposal);

// A repository project name made from an application name: ASCII letters,
// digits, '.' and '_' kept, every other run one '-', at most 64 characters,
// "application" when nothing usable is left.
std::string project_slug(std::string_view name);

// Hands every proposal of the conversation's newest 50 turns over, one
// dispatch at a time for the whole profile; reports nothing.
void dispatch_proposed_work(ChatService& service, std::string_view conversation_id);

}  // namespace elvast::chat
