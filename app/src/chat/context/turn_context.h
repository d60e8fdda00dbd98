#pragma once
// Turn context assembly: a pure computation over what turn preparation
// gathered. It reads no store and never fails; every limit it meets is
// reported in the manifest (a status, a `clipped` mark or an omission).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/store/service/chat_agents.h"
#include "chat/store/service/chat_turn_work.h"
#include "core/json.h"

namespace elvast::chat {

inline constexpr std::uint64_t kSourceCharacterLimit = 60000;
inline constexpr std::uint64_t kReferenceCharacterLimit = 32000;
inline constexpr std::uint64_t kReferenceEachLimit = 12000;
inline constexpr std::uint64_t kMessageClipLimit = 4000;

// The fixed introduction of every reply and consult turn (513 characters).
extern const std::string_view kDiscussionContract;
// The introduction that replaces it when the agent is offered Memory tools;
// curation reviews open with it too.
extern const std::string_view kToolsContract;

// One line of a "## Memory tools" section: the name the model calls the tool
// by (every "." made "_"), its access and its description.
std::string memory_tool_line(std::string_view name, std::string_view access, std::string_view description);

struct HistoryMessage {
  std::string message_id;
  std::string speaker;  // the author's display label
  std::string body;
};

struct TurnContextRequest {
  std::string kind;  // "reply", "consult" or "job"
  std::string conversation_id;
  std::string created_at;
  AgentRecord agent;
  PreparedContext context;
  std::vector<HistoryMessage> history;  // candidates, oldest first
  std::uint64_t earlier_messages = 0;
  std::uint64_t history_message_limit = 0;
  std::uint64_t history_character_limit = 0;
  std::vector<ContextSource> references;
  std::string request_speaker;
  std::string request_body;
  std::optional<std::string> request_message_id;
};

struct TurnContext {
  std::string system_text;
  std::string prompt_text;
  Json manifest;
};

TurnContext build_turn_context(TurnContextRequest request);

// At most `limit` characters: a longer text keeps limit - 1 characters and
// gains "…"; the flag says whether it was cut.
std::pair<std::string, bool> clip_text(std::string_view text, std::uint64_t limit);

// ceil(characters / 4), the estimate every count of the manifest carries.
std::uint64_t estimated_tokens(std::uint64_t characters);

}  // namespace elvast::chat
