#pragma once
// The Memory tools a ChatGPT turn may be offered: the agent capability table
// as chat sees it. The table itself belongs to the capabilities module; chat
// is handed a view of it so that there is only one table.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace elvast::chat {

struct OfferedTool {
  std::string name;         // with its dots, e.g. "memory.read"
  std::string access;       // "read", "write" or "curate"
  std::string description;
};

// The capabilities an agent with that Memory access (and curator flag) may
// call, in table order.
using ToolOffer = std::function<std::vector<OfferedTool>(std::string_view memory_access, bool curator)>;

}  // namespace elvast::chat

namespace elvast::chat {

// The offer of the agent capability table: the capabilities an agent with
// that access and curator flag may call.
ToolOffer capability_tool_offer();

}  // namespace elvast::chat
