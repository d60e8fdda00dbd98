#pragma once
// The hosted workspace's own Corvana routes, as the hosted site's Corvana
// module calls them under the client API: the overview (repositories,
// credentials, usage, limits, engine), repositories with their project
// settings, files, commits, commit graph, versions and result previews, and
// git credentials. Kept in memory for one test; every write names the
// repository revision it was read at and is refused with 409 otherwise.
//
// POST /fake/corvana {projects, kinds, touch} switches the project routes off
// (the service then keeps repositories only), refuses the "kind" field as an
// older service does, or changes a repository behind the page's back.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "http_server.h"

namespace fake_workspace {

class CorvanaRoutes {
 public:
  // `route` is what follows "corvana" in the client API's path.
  void handle(const fake_chatgpt::Request& request, const std::string& route, fake_chatgpt::Responder& responder);
  void control(const fake_chatgpt::Request& request, fake_chatgpt::Responder& responder);

 private:
  struct Commit {
    std::string sha;
    std::vector<std::string> parents;
    std::string message;
    std::string author;
    std::string date;
    std::map<std::string, std::string> files;  // path → text
  };
  struct Version {
    std::string id;
    std::string commit;
    std::string label;
    std::string created_at;
  };
  struct Repository {
    std::string id;
    std::string name;
    std::string description;
    std::optional<std::string> kind;
    std::optional<std::string> entry;
    std::uint64_t revision = 1;
    std::vector<Commit> commits;  // newest first; commits[0] is the head of main
    std::map<std::string, std::string> branches;  // name → commit
    std::vector<Version> versions;
    std::optional<std::string> accepted;  // a version id
    bool preview_running = false;
  };
  struct Credential {
    std::string id;
    std::string label;
    std::string created_at;
    std::optional<std::string> revoked_at;
  };

  void repository_route(const fake_chatgpt::Request& request, Repository& repository, const std::string& rest,
                        const elvast::Json& body, fake_chatgpt::Responder& responder);
  elvast::Json overview() const;
  elvast::Json repository_json(const Repository& repository, const std::string& host) const;
  elvast::Json project_json(const Repository& repository, const std::string& host) const;
  elvast::Json version_json(const Repository& repository, const Version& version) const;
  const Commit* resolve(const Repository& repository, const std::string& ref) const;
  void seed_history(Repository& repository);
  Repository* find(const std::string& id);

  std::mutex lock_;
  std::map<std::string, Repository> repositories_;
  std::vector<std::string> order_;
  std::vector<Credential> credentials_;
  std::uint64_t counter_ = 0;
  bool project_routes_ = true;
  bool kinds_ = true;
};

}  // namespace fake_workspace
