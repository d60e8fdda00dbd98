#pragma once
// The command-line options every tool-less Claude Code run shares: a chat
// turn and a model check both talk to the model and nothing else.
#include <string>
#include <vector>

namespace elvast::chat {

// No tools, no outside tool servers, no slash commands, no settings files and
// no saved session.
std::vector<std::string> claude_toolless_options();

}  // namespace elvast::chat
