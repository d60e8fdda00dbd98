#include "devices/claude/job_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>

namespace elvast {
namespace {

namespace fs = std::filesystem;

// The kernel gives up after this many links in one walk.
constexpr int kMostLinks = 40;

struct Step {
  std::string name;
  // The step came from a link's target, which must exist: a write through a
  // link that leads nowhere makes its target, wherever that is.
  bool from_link = false;
};

void push_front_components(std::deque<Step>& steps, const std::string& path, bool from_link) {
  std::deque<Step> pieces;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) pieces.push_back(Step{path.substr(at, end - at), from_link});
    at = end + 1;
  }
  steps.insert(steps.begin(), pieces.begin(), pieces.end());
}

bool is_process_folder_name(const std::string& name) {
  return name == "self" || name == "thread-self" ||
         (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos);
}

std::optional<std::string> read_link(const fs::path& link) {
  std::string target(PATH_MAX, '\0');
  ssize_t length = readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  return target;
}

}  // namespace

std::optional<fs::path> resolve_for_job(const fs::path& path, const fs::path& folder) {
  if (!path.is_absolute()) return std::nullopt;
  std::deque<Step> steps;
  push_front_components(steps, path.string(), false);
  fs::path at = "/";
  int links = 0;
  while (!steps.empty()) {
    Step step = std::move(steps.front());
    steps.pop_front();
    if (step.name == ".") continue;
    if (step.name == "..") {
      at = at.parent_path();
      continue;
    }
    if (at == "/proc" && is_process_folder_name(step.name)) {
      // Only the job's own process is known, and of its folders only where it
      // is and its root; which process a number names, and what a
      // descriptor, its program or its memory hold, cannot be told from here.
      if (step.name != "self" && step.name != "thread-self") return std::nullopt;
      if (steps.empty()) return std::nullopt;
      std::string entry = steps.front().name;
      steps.pop_front();
      if (entry == "root") {
        at = "/";
        continue;
      }
      if (entry != "cwd" || !folder.is_absolute()) return std::nullopt;
      at = "/";
      push_front_components(steps, folder.string(), false);
      continue;
    }
    fs::path next = at / step.name;
    struct stat status {};
    if (lstat(next.c_str(), &status) != 0) {
      bool missing = errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG;
      if (!missing || step.from_link) return std::nullopt;
      // Nothing exists from here on: the rest is made below `next`.
      for (const Step& rest : steps) {
        if (rest.from_link || rest.name == "..") return std::nullopt;
        if (rest.name != ".") next /= rest.name;
      }
      return next;
    }
    if (S_ISLNK(status.st_mode)) {
      auto target = read_link(next);
      if (!target || ++links > kMostLinks) return std::nullopt;
      if (target->starts_with('/')) at = "/";
      push_front_components(steps, *target, true);
      continue;
    }
    at = std::move(next);
  }
  return at;
}

bool within_granted_folders(std::span<const fs::path> folders, const fs::path& resolved) {
  for (const fs::path& folder : folders) {
    std::error_code error;
    fs::path root = fs::canonical(folder, error);
    if (error) continue;
    auto [folder_end, path_end] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    if (folder_end == root.end()) return true;
  }
  return false;
}

}  // namespace elvast
