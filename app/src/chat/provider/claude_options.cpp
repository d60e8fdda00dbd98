/*
 * Returns a new vector on each call, so a caller can append its own arguments.
 */
#include "chat/provider/claude_options.h"

namespace elvast::chat {

std::vector<std::string> claude_toolless_options() {
  return {"--tools", "", "--strict-mcp-config", "--disable-slash-commands", "--safe-mode", "--setting-sources", "",
          "--no-session-persistence"};
}

}  // namespace elvast::chat
