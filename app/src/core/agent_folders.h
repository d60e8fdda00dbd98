#pragma once
// The folders the program lets its agents write: the host grants, the
// folders of every job's access, and the jobs' own temporary and Claude Code
// folders. A program this program starts outside any wall must never be one
// an agent could have put there, so every lookup of a program on the search
// path passes over the folders that lie inside one of these.
//
// The list lives in the stores, which the parts of the program that look up
// programs do not know: the owner of the stores registers a source for as
// long as the stores are open, and the lookups ask all sources each time, so
// a grant added a moment ago counts at once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace elvast {

using AgentFolderList = std::function<std::vector<std::filesystem::path>()>;

// A source of agent folders for the life of the object (process-wide).
class AgentFolderSource {
 public:
  explicit AgentFolderSource(AgentFolderList list);
  ~AgentFolderSource();
  AgentFolderSource(const AgentFolderSource&) = delete;
  AgentFolderSource& operator=(const AgentFolderSource&) = delete;

 private:
  std::uint64_t id_;
};

// Every folder the registered sources name now.
std::vector<std::filesystem::path> agent_folders();

// Whether `folder` is one of `roots` or lies below one, judged on the names
// as written and again with every link resolved (a folder reached through a
// link into a grant is inside it, and so is a link the grant holds).
bool lies_within_any(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& roots);

// Whether a program lies inside an agent folder, judged on its folder and
// again on the folder of the file a link of its name leads to: a candidate a
// lookup found, or one found earlier (a grant made or widened over its
// folder since), which is then looked for anew, or refused, rather than run.
bool lies_in_agent_folder(const std::filesystem::path& program);

// The folders of the list, in order, less those inside an agent folder.
std::vector<std::filesystem::path> outside_agent_folders(std::vector<std::filesystem::path> folders);

// A PATH-style list (":"-separated) of the absolute entries that lie outside
// every agent folder, for a program started outside any wall that looks up
// programs of its own.
std::string path_outside_agent_folders(std::string_view list);

}  // namespace elvast
