#pragma once
// The workspace beside the tabs: the sidebar index of Memory pages,
// conversations and agents, the new-tab feed, and Memory hits under the
// address field. Each runs on the caller's task thread; the stores take their
// own locks.
#include "app/app.h"
#include "commands/command_bodies.h"

namespace elvast::browser {

CommandAnswer run_workspace_index(AppHandle& handle, const WorkspaceIndexArgs& args);
CommandAnswer run_workspace_feed(AppHandle& handle, const WorkspaceFeedArgs& args);
CommandAnswer run_workspace_search(AppHandle& handle, const WorkspaceSearchArgs& args);

// The first 200 Unicode scalar values of the text.
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace elvast::browser
