/*
 * Plays the account, repository and project API from memory. A request enters through handle,
 * which takes the lock, parses the body and serves the account-wide routes; what follows a
 * repository's id goes on to repository_route. Both answer through shared JSON builders. Writes to
 * an existing repository, except deletion, must name its current revision and raise it, so a stale
 * client gets a 409. The control entry lets a test switch features off or age a repository. The id
 * list in order_ and the map repositories_ must always hold the same repositories.
 */
#include "corvana_routes.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/form_urlencoded.h"
#include "core/sha256.h"
#include "core/timestamp.h"
#include "core/uuid.h"

namespace fake_workspace {
namespace {

using elvast::Json;
using fake_chatgpt::Request;
using fake_chatgpt::Responder;

// Creation enforces the repository limit; the byte limit, 1 GiB, is only reported in the overview.
constexpr std::size_t kRepositoryLimit = 10;
constexpr std::uint64_t kByteLimit = 1073741824;
const std::set<std::string> kKinds = {"software", "manuscript", "film", "artwork", "game", "other"};

// The state a test reads may hold a small file's bytes, which need not be
// UTF-8: they are written with replacement characters rather than ending the fake.
void answer_json(Responder& responder, int status, const Json& body) {
  // The -1 keeps the body on one line, and false leaves non-ASCII text as UTF-8 instead of
  // escaping it.
  responder.answer(status, {{"Content-Type", "application/json"}}, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void refuse(Responder& responder, int status, std::string_view message) {
  answer_json(responder, status, Json{{"error", message}});
}

// An absent parameter reads as empty, which the routes take as the default: the main branch for
// ref, the top folder for path.
std::string query_text(const Request& request, std::string_view name) {
  return elvast::form_value(request.query, name).value_or("");
}

// A missing member and one of another type both read as empty, so a caller's check for empty text
// also refuses a name sent as a number.
std::string text_member(const Json& body, const char* key) {
  const auto member = body.find(key);
  return member != body.end() && member->is_string() ? member->get<std::string>() : std::string();
}

std::string preview_url(const std::string& host, const std::string& repository) {
  return fmt::format("https://{}/corvana-preview/{}/", host, repository);
}

}  // namespace

// Null for an unknown id. The pointer leads into the map, so the caller must hold lock_ and must
// not use it after the repository is erased.
CorvanaRoutes::Repository* CorvanaRoutes::find(const std::string& id) {
  const auto found = repositories_.find(id);
  return found == repositories_.end() ? nullptr : &found->second;
}

// A small history with a side branch merged back, so the commit graph has
// two lanes and the files view has a folder.
void CorvanaRoutes::seed_history(Repository& repository) {
  // The hash is cut to 40 hex digits, the length of a git commit id. The counter makes it unique
  // and also numbers repositories and credentials: when repo-1 is created its four commits take 2
  // to 5, and the next repository or credential gets 6.
  auto commit = [&](std::vector<std::string> parents, std::string message, std::map<std::string, std::string> files,
                    std::string date) {
    Commit made{elvast::sha256_hex(fmt::format("{}/{}/{}", repository.id, message, ++counter_)).substr(0, 40),
                std::move(parents), std::move(message), "Ada Example", std::move(date), std::move(files)};
    repository.commits.insert(repository.commits.begin(), made);
    return made;
  };
  const Commit start = commit({}, "Start the project", {{"README.md", "# " + repository.name + "\n\n" + repository.description + "\n"}},
                              "2026-12-01T09:00:00Z");
  // A commit holds its complete set of files, not a difference, so each one starts from a copy of
  // its parent's.
  auto page = start.files;
  page["index.html"] = "<!doctype html><title>" + repository.name + "</title><h1>" + repository.name + "</h1>\n";
  page["src/app.js"] = "export const ready = true;\n";
  auto dark = start.files;
  dark["style.css"] = "body { background: #222; color: #eee; }\n";
  const Commit side = commit({start.sha}, "Try a darker page", dark, "2026-12-02T09:00:00Z");
  const Commit added = commit({start.sha}, "Add the page", page, "2026-12-03T09:00:00Z");
  auto merged_files = page;
  // insert keeps entries that are already there. Both sides share only an unchanged README.md, so
  // the merge ends with four files: README.md, index.html, src/app.js and style.css.
  merged_files.insert(dark.begin(), dark.end());
  const Commit merged = commit({added.sha, side.sha}, "Bring in the darker page", merged_files, "2026-12-04T09:00:00Z");
  // Topological order, newest first: the merge, then each parent's line.
  repository.commits = {merged, added, side, start};
  // Main points at the merge, which is also the first stored commit. Other methods take
  // commits.front() as the head, so the list must never be empty and must keep the head first.
  repository.branches = {{"main", merged.sha}, {"darker", side.sha}};
}

// Turns a ref into a commit in steps: empty means main, a branch name or version id is replaced by
// its commit id, and the result is matched as a prefix. Null means nothing matched.
const CorvanaRoutes::Commit* CorvanaRoutes::resolve(const Repository& repository, const std::string& ref) const {
  std::string wanted = ref;
  if (wanted.empty()) wanted = "main";
  if (const auto branch = repository.branches.find(wanted); branch != repository.branches.end()) wanted = branch->second;
  for (const Version& version : repository.versions) {
    if (version.id == wanted) wanted = version.commit;
  }
  // Checked after names are replaced, so short names such as "main" or "v1" still work, while an
  // unknown "v9" ends here instead of being tried as a commit prefix.
  if (wanted.size() < 7) return nullptr;
  for (const Commit& commit : repository.commits) {
    if (commit.sha.starts_with(wanted)) return &commit;
  }
  return nullptr;
}

// The accepted mark is worked out from the one id the repository stores, so two versions cannot
// both carry it.
Json CorvanaRoutes::version_json(const Repository& repository, const Version& version) const {
  return Json{{"id", version.id},
              {"commit", version.commit},
              {"label", version.label},
              {"createdAt", version.created_at},
              {"accepted", repository.accepted == version.id}};
}

// Needs at least one commit, since the head is read from the front of the list; seed_history
// provides it.
Json CorvanaRoutes::repository_json(const Repository& repository, const std::string& host) const {
  Json versions = Json::array();
  Json accepted = nullptr;
  for (const Version& version : repository.versions) {
    versions.push_back(version_json(repository, version));
    if (repository.accepted == version.id) accepted = version_json(repository, version);
  }
  Json branches = Json::array();
  for (const auto& [name, commit] : repository.branches) branches.push_back(Json{{"name", name}, {"commit", commit}});
  // Counts commits by author name, in name order. A new repository lists one contributor with 4
  // commits.
  std::map<std::string, int> authors;
  for (const Commit& commit : repository.commits) ++authors[commit.author];
  Json contributors = Json::array();
  for (const auto& [name, commits] : authors) contributors.push_back(Json{{"name", name}, {"commits", commits}});
  Json runs = Json::array();
  if (repository.preview_running) runs.push_back(Json{{"id", "preview"}, {"name", "Result preview"}, {"state", "running"}});
  // The revision travels as text because writes send it back and are compared as text. The clone
  // address uses the name, which can stand in for the id because creation refuses duplicates.
  return Json{{"id", repository.id},
              {"name", repository.name},
              {"description", repository.description},
              {"revision", std::to_string(repository.revision)},
              {"cloneUrl", fmt::format("https://{}/git/{}.git", host, repository.name)},
              {"head", repository.commits.front().sha},
              {"accepted", accepted},
              {"versions", versions},
              {"branches", branches},
              {"contributors", contributors},
              {"runs", runs}};
}

// The results list is empty without an entry and otherwise holds exactly one result, "main".
// Routes that take element 0 must therefore check the entry first.
Json CorvanaRoutes::project_json(const Repository& repository, const std::string& host) const {
  Json results = Json::array();
  if (repository.entry) {
    Json result{{"id", "main"}, {"name", *repository.entry}, {"state", repository.preview_running ? "running" : "stopped"}};
    // The address is present only while the preview runs, so a client must expect a stopped result
    // without one.
    if (repository.preview_running) result["url"] = preview_url(host, repository.id);
    results.push_back(std::move(result));
  }
  Json accepted = nullptr;
  for (const Version& version : repository.versions) {
    if (repository.accepted == version.id) accepted = version_json(repository, version);
  }
  return Json{{"revision", std::to_string(repository.revision)},
              {"kind", repository.kind ? Json(*repository.kind) : Json(nullptr)},
              {"entry", repository.entry ? Json(*repository.entry) : Json(nullptr)},
              {"description", repository.description},
              {"accepted", accepted},
              {"results", results}};
}

// Walks order_ so that repositories appear in the order they were created; at() would throw if an
// id there had no repository.
Json CorvanaRoutes::overview() const {
  Json repositories = Json::array();
  std::uint64_t bytes = 0;
  for (const std::string& id : order_) {
    const Repository& repository = repositories_.at(id);
    // Counts the files of the newest commit only, not the history behind it.
    for (const auto& [path, text] : repository.commits.front().files) bytes += text.size();
    repositories.push_back(Json{{"id", id}, {"name", repository.name}, {"description", repository.description}});
  }
  Json credentials = Json::array();
  for (const Credential& credential : credentials_) {
    credentials.push_back(Json{{"id", credential.id},
                               {"label", credential.label},
                               {"createdAt", credential.created_at},
                               {"revokedAt", credential.revoked_at ? Json(*credential.revoked_at) : Json(nullptr)}});
  }
  // The feature flags mirror the switches the routes obey, so a client that reads them knows
  // beforehand whether the project route exists and a kind is accepted.
  return Json{{"repositories", repositories},
              {"credentials", credentials},
              {"usage", {{"repositories", order_.size()}, {"bytes", bytes}}},
              {"limits", {{"repositories", kRepositoryLimit}, {"bytes", kByteLimit}}},
              {"engine", {{"name", "git"}, {"version", "2.39.5"}}},
              {"features", {{"projects", project_routes_}, {"projectKinds", kinds_}}}};
}

void CorvanaRoutes::control(const Request& request, Responder& responder) {
  // With exceptions turned off, broken JSON gives a discarded value, which is not an object and so
  // gets the same 400.
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object()) return refuse(responder, 400, "Send a JSON object.");
  std::lock_guard held(lock_);
  // The switches must be sent as booleans and touch as a string. Members left out keep their
  // present state.
  if (body.contains("projects")) project_routes_ = body["projects"].get<bool>();
  if (body.contains("kinds")) kinds_ = body["kinds"].get<bool>();
  if (body.contains("touch")) {
    // Raises the revision and changes nothing else, as if someone else had saved: a client still
    // holding the old number gets a 409 on its next write. An unknown id is passed over.
    if (Repository* repository = find(body["touch"].get<std::string>())) ++repository->revision;
  }
  answer_json(responder, 200, overview());
}

void CorvanaRoutes::handle(const Request& request, const std::string& route, Responder& responder) {
  // Held until the answer is given, so requests run one at a time and pointers into the
  // repositories stay valid throughout.
  std::lock_guard held(lock_);
  Json body = Json::object();
  if (request.method == "POST") {
    // A POST without a body counts as an empty object, since some routes, such as revoking a
    // credential, need no members.
    body = Json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
    if (!body.is_object()) return refuse(responder, 400, "Send a JSON object.");
  }
  // Addresses in the answers use the host the caller asked for, so following them leads back to
  // the same place.
  const std::string host = request.header("host");
  if (route.empty() && request.method == "GET") return answer_json(responder, 200, overview());
  if (route == "/repositories" && request.method == "POST") {
    // With kinds switched off the field is refused whatever its value, and before the name is
    // checked.
    if (!kinds_ && body.contains("kind")) {
      return refuse(responder, 400, "This service accepts only its supported fields: name, description.");
    }
    const std::string name = text_member(body, "name");
    if (name.empty() || name.size() > 64) return refuse(responder, 400, "A repository needs a name of up to 64 characters.");
    // Names are compared exactly, so two that differ only in case may coexist.
    for (const auto& [id, repository] : repositories_) {
      if (repository.name == name) return refuse(responder, 409, "A repository with that name already exists.");
    }
    if (order_.size() >= kRepositoryLimit) return refuse(responder, 409, "This account holds its 10 repositories already.");
    // The kind is optional here; an empty or non-string one leaves the project without a kind
    // until the project route sets it.
    const std::string kind = text_member(body, "kind");
    if (!kind.empty() && !kKinds.contains(kind)) return refuse(responder, 400, "That project type is not known.");
    Repository repository;
    repository.id = fmt::format("repo-{}", ++counter_);
    repository.name = name;
    repository.description = text_member(body, "description").substr(0, 200);
    if (!kind.empty()) repository.kind = kind;
    // The id, name and description must be set before this call, because they go into the commit
    // ids and the seeded files.
    seed_history(repository);
    // Must come before the move on the next line, which empties the local repository.
    order_.push_back(repository.id);
    const auto [stored, _] = repositories_.emplace(repository.id, std::move(repository));
    return answer_json(responder, 201, repository_json(stored->second, host));
  }
  if (route == "/credentials" && request.method == "POST") {
    const std::string label = text_member(body, "label");
    if (label.empty() || label.size() > 60) return refuse(responder, 400, "A credential needs a label of up to 60 characters.");
    Credential credential{fmt::format("cred-{}", ++counter_), label, elvast::now_timestamp(), std::nullopt};
    credentials_.push_back(credential);
    // The secret appears in this answer only. The stored credential does not contain it, so it
    // cannot be read again later.
    const std::string secret = "cvk_" + elvast::uuid_simple_string(elvast::new_uuid());
    return answer_json(responder, 201, Json{{"id", credential.id}, {"label", label}, {"createdAt", credential.created_at},
                                            {"secret", secret}});
  }
  constexpr std::string_view kCredentials = "/credentials/";
  if (route.starts_with(kCredentials) && route.ends_with("/revoke") && request.method == "POST") {
    // The 7 is the length of "/revoke". For "/credentials/cred-6/revoke", 26 characters minus 13
    // and 7 leaves the 6 of "cred-6".
    const std::string id = route.substr(kCredentials.size(), route.size() - kCredentials.size() - 7);
    auto found = std::ranges::find(credentials_, id, &Credential::id);
    if (found == credentials_.end()) return refuse(responder, 404, "That credential is not in this account.");
    // Revoking twice keeps the first time and answers with it again.
    if (!found->revoked_at) found->revoked_at = elvast::now_timestamp();
    return answer_json(responder, 200, Json{{"id", id}, {"revokedAt", *found->revoked_at}});
  }
  constexpr std::string_view kRepositories = "/repositories/";
  if (!route.starts_with(kRepositories)) return refuse(responder, 404, "Not found.");
  const std::string rest = route.substr(kRepositories.size());
  // "repo-1/tree" splits into the id "repo-1" and the rest "/tree". Without a slash the whole text
  // is the id and the rest is empty, which asks for the repository itself.
  const std::size_t slash = rest.find('/');
  Repository* repository = find(rest.substr(0, slash));
  if (!repository) return refuse(responder, 404, "That repository is not in this account.");
  repository_route(request, *repository, slash == std::string::npos ? "" : rest.substr(slash), body, responder);
}

// The order of checks matters: reads come first, then anything but POST is refused, then deletion,
// then the revision check that guards the writes after it. A new write placed above that check
// would accept stale clients.
void CorvanaRoutes::repository_route(const Request& request, Repository& repository, const std::string& rest,
                                     const Json& body, Responder& responder) {
  const std::string host = request.header("host");
  const bool get = request.method == "GET";
  if (rest.empty() && get) return answer_json(responder, 200, repository_json(repository, host));
  // Stands before both the read and the write of this route, so with projects switched off either
  // one looks like an unknown address.
  if (rest == "/project" && !project_routes_) return refuse(responder, 404, "Not found.");
  if (rest == "/project" && get) return answer_json(responder, 200, project_json(repository, host));
  if (rest == "/tree" && get) {
    const Commit* commit = resolve(repository, query_text(request, "ref"));
    if (!commit) return refuse(responder, 404, "That revision is not in this repository.");
    std::string folder = query_text(request, "path");
    // The added slash keeps a folder "src" from also matching a path such as "srcs/a.js"; the top
    // folder uses an empty prefix.
    const std::string prefix = folder.empty() ? "" : folder + "/";
    std::map<std::string, bool> entries;  // name → is a folder
    for (const auto& [path, text] : commit->files) {
      if (!path.starts_with(prefix)) continue;
      const std::string inside = path.substr(prefix.size());
      const std::size_t cut = inside.find('/');
      // At the top, "src/app.js" is cut at 3 and marks "src" as a folder, while "README.md" has no
      // slash and is a file. The "or" keeps a folder marked when later paths share its name.
      entries[inside.substr(0, cut)] = entries[inside.substr(0, cut)] || cut != std::string::npos;
    }
    // Folders exist only through the files in them, so one without matches is unknown. Asking for
    // a file, such as "README.md", ends here as well.
    if (!folder.empty() && entries.empty()) return refuse(responder, 404, "That folder is not in this revision.");
    Json listed = Json::array();
    // Two passes put the folders before the files, each group in name order.
    for (const bool folders : {true, false}) {
      for (const auto& [name, is_folder] : entries) {
        if (is_folder == folders) listed.push_back(Json{{"name", name}, {"path", prefix + name}, {"kind", is_folder ? "folder" : "file"}});
      }
    }
    return answer_json(responder, 200, Json{{"commit", commit->sha}, {"path", folder}, {"entries", listed}});
  }
  if (rest == "/file" && get) {
    const Commit* commit = resolve(repository, query_text(request, "ref"));
    if (!commit) return refuse(responder, 404, "That revision is not in this repository.");
    // Paths must match in full; a missing parameter looks for an empty path and ends in the 404.
    const auto file = commit->files.find(query_text(request, "path"));
    if (file == commit->files.end()) return refuse(responder, 404, "That file is not in this revision.");
    return answer_json(responder, 200, Json{{"path", file->first}, {"commit", commit->sha}, {"bytes", file->second.size()},
                                            {"binary", false}, {"text", file->second}});
  }
  if ((rest == "/commits" || rest == "/graph") && get) {
    const bool graph = rest == "/graph";
    // The graph ignores ref and shows the commits of all branches; here the head only confirms
    // that main resolves.
    const Commit* head = resolve(repository, graph ? "" : query_text(request, "ref"));
    if (!head) return refuse(responder, 404, "That revision is not in this repository.");
    // Only what the head reaches, in the stored (topological) order.
    std::set<std::string> reached{head->sha};
    Json commits = Json::array();
    for (const Commit& commit : repository.commits) {
      // One pass is enough because children are stored before their parents. For ref "darker" the
      // merge and "Add the page" are skipped, the side commit is taken and marks its parent, and
      // "Start the project" follows.
      if (!graph && !reached.contains(commit.sha)) continue;
      reached.insert(commit.parents.begin(), commit.parents.end());
      commits.push_back(Json{{"sha", commit.sha}, {"parents", commit.parents}, {"message", commit.message},
                             {"author", commit.author}, {"date", commit.date}});
    }
    // All commits fit on one page, so there is never a next one.
    return answer_json(responder, 200, Json{{"commits", commits}, {"page", 1}, {"nextPage", nullptr}});
  }
  if (get && rest.starts_with("/results/")) {
    // The entry check also guarantees that element 0 exists in the line below.
    if (!repository.entry || rest != "/results/main") return refuse(responder, 404, "That result is not in this project.");
    return answer_json(responder, 200, project_json(repository, host)["results"][0]);
  }
  if (request.method != "POST") return refuse(responder, 404, "Not found.");
  if (rest == "/delete") {
    // Deletion asks for this explicit confirmation instead of a revision, which is why it stands
    // above the revision check.
    if (body.value("confirmDelete", false) != true) return refuse(responder, 400, "Confirm the deletion.");
    // A copy is needed because the erase destroys the repository and its id with it. The reference
    // must not be used after that, so the branch returns at once.
    const std::string id = repository.id;
    std::erase(order_, id);
    repositories_.erase(id);
    return responder.answer(204, {}, "");
  }
  // Every other write names the revision it was read at.
  if (text_member(body, "revision") != std::to_string(repository.revision)) {
    // A revision that is missing or sent as a number reads as empty text and is refused here too.
    return refuse(responder, 409, "This repository changed since you opened it. Look again before saving.");
  }
  if (rest == "/project") {
    // Unlike at creation, the kind is required: an empty one is not in the set.
    const std::string kind = text_member(body, "kind");
    if (!kKinds.contains(kind)) return refuse(responder, 400, "That project type is not known.");
    // A missing entry counts as null, which clears the result file. The contains check is needed
    // because reading an absent key from a const object is undefined in this JSON library.
    const Json& entry = body.contains("entry") ? body["entry"] : Json(nullptr);
    if (!entry.is_null() && (!entry.is_string() || entry.get<std::string>().empty() || entry.get<std::string>().size() > 200)) {
      return refuse(responder, 400, "The result file is a path of up to 200 characters.");
    }
    // The file must exist in the newest commit; being in an older one or only on a side branch is
    // not enough.
    if (!entry.is_null() && !repository.commits.front().files.contains(entry.get<std::string>())) {
      return refuse(responder, 400, "The result file is not in the repository.");
    }
    repository.kind = kind;
    repository.entry = entry.is_null() ? std::nullopt : std::optional<std::string>(entry.get<std::string>());
    // Keeps the rule that a preview runs only while there is an entry; starting one checks the
    // same.
    if (!repository.entry) repository.preview_running = false;
    ++repository.revision;
    return answer_json(responder, 200, project_json(repository, host));
  }
  if (rest == "/versions") {
    const Commit* commit = resolve(repository, text_member(body, "ref"));
    if (!commit) return refuse(responder, 404, "That revision is not in this repository.");
    // Ids count up from v1 and stay unique because versions are never removed. The version stores
    // the resolved commit id rather than the ref, and an absent ref means the head of main.
    repository.versions.push_back(Version{fmt::format("v{}", repository.versions.size() + 1), commit->sha, "",
                                          elvast::now_timestamp()});
    ++repository.revision;
    return answer_json(responder, 201, version_json(repository, repository.versions.back()));
  }
  if (rest.starts_with("/versions/")) {
    // The 10 is the length of "/versions/": "/versions/v1/accept" leaves "v1/accept", which splits
    // into the id "v1" and the action "/accept".
    const std::string tail = rest.substr(10);
    const std::size_t cut = tail.find('/');
    auto version = std::ranges::find(repository.versions, tail.substr(0, cut), &Version::id);
    if (version == repository.versions.end()) return refuse(responder, 404, "That version is not in this repository.");
    const std::string action = cut == std::string::npos ? "" : tail.substr(cut);
    if (action == "/label") {
      const std::string label = text_member(body, "label");
      if (label.size() > 80) return refuse(responder, 400, "A label holds at most 80 characters.");
      // An empty or missing label clears the old one.
      version->label = label;
    } else if (action == "/accept") {
      // Only one id is kept, so accepting a version replaces the one accepted before.
      repository.accepted = version->id;
    } else {
      return refuse(responder, 404, "Not found.");
    }
    // Reached only after one of the two actions took effect; a refused request leaves the revision
    // as it was.
    ++repository.revision;
    return answer_json(responder, 200, version_json(repository, *version));
  }
  if (rest == "/results/main/start" || rest == "/results/main/stop") {
    if (!repository.entry) return refuse(responder, 409, "Choose a result file in the settings first.");
    repository.preview_running = rest.ends_with("/start");
    // Rises even when the preview was already in the asked state, so the client must take the new
    // revision before its next write.
    ++repository.revision;
    return answer_json(responder, 200, project_json(repository, host)["results"][0]);
  }
  refuse(responder, 404, "Not found.");
}

}  // namespace fake_workspace
