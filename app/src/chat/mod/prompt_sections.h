#pragma once
// The sections turn preparation appends to the system text for what this
// turn can and may do (Memory tools, the project, work from the
// conversation), each counted in the manifest.
#include <string>
#include <vector>

#include "chat/context/turn_context.h"
#include "chat/mod/turn_tools.h"
#include "chat/store/service/chat_service.h"

namespace elvast::chat {

struct SectionInput {
  std::string kind;  // "reply", "consult" or "job"
  std::string provider;
  bool memory_withheld = false;
  std::string origin_conversation_id;
  std::string turn_conversation_id;
  std::vector<OfferedTool> tools;  // offered to this turn, in table order
};

// Appends the Memory tools, project and work sections in that order and
// writes their manifest members. Nothing here fails: what cannot be read
// leaves a section out or becomes its reason text.
void append_prompt_sections(ChatService& service, const SectionInput& input, TurnContext& context);

// Recounts `totals.characters` and `totals.estimatedTokens` over both texts.
void recount_totals(TurnContext& context);

// {characters, estimatedTokens} of a text.
Json text_counts(std::string_view text);

}  // namespace elvast::chat
