/*
 * Turns the agent capability table into the tool offer used by chat, filtering it on each call by
 * the agent's Memory access and curator flag.
 */
#include "chat/mod/turn_tools.h"

#include "capabilities/capability_table.h"

namespace elvast::chat {

ToolOffer capability_tool_offer() {
  return [](std::string_view memory_access, bool curator) {
    const auto context = capabilities::agent_tool_context("", memory_access, curator);
    std::vector<OfferedTool> offered;
    for (const auto& capability : capabilities::capability_table()) {
      if (!capabilities::access_allows(context, capability.access)) continue;
      // Copied into strings, so the offered tools own their text.
      offered.push_back({std::string(capability.name), std::string(capability.access), std::string(capability.description)});
    }
    return offered;
  };
}

}  // namespace elvast::chat
