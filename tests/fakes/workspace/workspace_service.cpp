/*
 * Keeps a workspace's records, files and edges in memory and answers the client API for them. A
 * request is logged, checked for token and account, then passed to the Corvana routes, a file
 * download or the Memory routes; changing an existing record also needs its current revision. One
 * lock guards this state, and the tree is held twice, as each record's parent and as ordered child
 * lists, which have to change together. Separate control requests let a test read the state or
 * make coming requests fail, break off or wait. A waiting request gives up the lock, so a control
 * request can get in to release it.
 */
#include "workspace_service.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/percent_encoding.h"
#include "core/sha256.h"
#include "hosted_site.h"

namespace fake_workspace {
namespace {

using elvast::Json;

// Ends with a slash, so cutting it off leaves a route such as "memory/records" without a leading
// one.
constexpr std::string_view kClientApi = "/elvast/client/api/";
// A child of one of these types is nested with its whole subtree when its parent is read; see
// record_with_children().
const std::vector<std::string> kBlockTypes = {"paragraph", "heading", "bullet", "numbered", "checklist",
                                               "quote",     "code",    "divider", "embed",   "query"};

bool is_block(const std::string& type) { return std::ranges::find(kBlockTypes, type) != kBlockTypes.end(); }

void answer_json(Responder& responder, int status, const Json& body) {
  responder.answer(status, {{"Content-Type", "application/json"}}, body.dump());
}

void answer_error(Responder& responder, int status, std::string_view message) {
  answer_json(responder, status, Json{{"error", message}});
}

// The value of one query parameter, decoded; none when absent.
std::optional<std::string> query_value(const std::string& query, std::string_view name) {
  // A pair runs to the next '&' or to the end. In "scope=home&limit=5" the pairs start at 0 and
  // 11; after the last one start becomes 19, past the size of 18, and the loop ends. An empty
  // query makes one pass with an empty pair.
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string pair = query.substr(start, end - start);
    const std::size_t equals = pair.find('=');
    // The first pair with the name wins. A name without '=' counts as present with an empty value,
    // which differs from the nullopt of an absent one.
    if (pair.substr(0, equals) == name) {
      return equals == std::string::npos ? std::string() : elvast::percent_decode(pair.substr(equals + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<Json> body_json(const Request& request) {
  const Json value = Json::parse(request.body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// A member of another type counts as absent, so "parentId": null means the top level, just as
// leaving it out does.
std::optional<std::string> optional_text(const Json& object, const char* key) {
  const auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace

// Records, files and edges share the counter, so no two of them have the same id. The number is
// padded to 12 digits to fill the last group of the UUID form.
std::string Service::next_id() {
  return fmt::format("aaaaaaaa-0000-4000-8000-{:012}", ++id_counter_);
}

// Top-level records are listed under the key "". The list is created when it does not exist yet,
// so callers can insert into it at once.
std::vector<std::string>& Service::siblings(const std::optional<std::string>& parent) {
  return children_[parent.value_or("")];
}

// Puts the record right after `after` among its new siblings; without
// `after`, first. A client sends no `afterId` for a record that has no
// preceding sibling on its side, so first is where it belongs there; a
// sibling named but not among them puts it last.
void Service::place(Record& record, const std::optional<std::string>& parent, const std::optional<std::string>& after) {
  // The id leaves its old list before the new spot is looked up, which keeps it from appearing
  // twice when the parent stays the same: in [a, b, c], placing a after b gives [b, c] and then
  // [b, a, c]. The record's parent must still name the list it is in.
  auto& old = siblings(record.parent);
  old.erase(std::remove(old.begin(), old.end(), record.id), old.end());
  record.parent = parent;
  auto& now = siblings(parent);
  if (!after) {
    now.insert(now.begin(), record.id);
    return;
  }
  auto at = std::find(now.begin(), now.end(), *after);
  if (at != now.end()) ++at;
  now.insert(at, record.id);
}

void Service::remove_tree(const std::string& id) {
  const auto found = records_.find(id);
  if (found == records_.end()) return;
  // Works on a copy, because each nested call takes its own id out of the list stored for this
  // parent, and would otherwise change the list being walked and the string it was passed.
  const std::vector<std::string> kids = children_[id];
  for (const std::string& kid : kids) remove_tree(kid);
  children_.erase(id);
  auto& around = siblings(found->second.parent);
  around.erase(std::remove(around.begin(), around.end(), id), around.end());
  // Edges go whether they start or end here, so none is left naming a record that is gone. The
  // record's file stays in blobs_.
  std::erase_if(edges_, [&](const Edge& edge) { return edge.source == id || edge.target == id; });
  // Listings and the state dump look up each id in this order with at(), which throws for a
  // missing record, so the two must shrink together.
  std::erase(created_order_, id);
  records_.erase(found);
}

Json Service::record_json(const Record& record) const {
  // The record has to be in its parent's list already; at() throws when there is no such list. The
  // position is worked out from the index on each call, 0 giving "p000010" and 1 giving "p000020",
  // so it can change when a sibling comes or goes although this record's revision does not.
  const auto& around = children_.at(record.parent.value_or(""));
  const auto index = std::find(around.begin(), around.end(), record.id) - around.begin();
  Json blob = nullptr;
  if (record.blob_id) {
    const Blob& stored = blobs_.at(*record.blob_id);
    blob = Json{{"id", *record.blob_id},
                {"fileName", stored.file_name},
                {"mime", stored.mime},
                {"sha256", stored.sha256},
                {"bytes", stored.bytes.size()}};
  }
  return Json{{"id", record.id},         {"type", record.type},
              {"title", record.title},   {"body", record.body},
              {"data", record.data},     {"props", record.props},
              {"tags", record.tags},     {"parentId", record.parent ? Json(*record.parent) : Json(nullptr)},
              {"revision", record.revision}, {"position", fmt::format("p{:06}", (index + 1) * 10)},
              {"blob", blob}};
}

// Blocks come whole inside their parent; other children only by their id.
Json Service::record_with_children(const Record& record) const {
  Json json = record_json(record);
  Json children = Json::array();
  // Looks the list up without creating it, since this method is const and a record that never had
  // children may have no entry.
  if (const auto kids = children_.find(record.id); kids != children_.end()) {
    for (const std::string& id : kids->second) {
      const Record& child = records_.at(id);
      // A child that is not a block comes without a "children" member; a client reads that child
      // by its own id to see what is below it.
      children.push_back(is_block(child.type) ? record_with_children(child) : record_json(child));
    }
  }
  json["children"] = std::move(children);
  return json;
}

Json Service::listing(const Request& request) const {
  // "home" selects records without a parent; another scope is taken as a parent's id. Results
  // follow the order of creation, not the order among siblings.
  const std::string scope = query_value(request.query, "scope").value_or("home");
  const auto type = query_value(request.query, "type");
  const std::size_t limit = std::stoul(query_value(request.query, "limit").value_or("200"));
  const std::size_t after = std::stoul(query_value(request.query, "after").value_or("0"));
  std::vector<const Record*> items;
  for (const std::string& id : created_order_) {
    const Record& record = records_.at(id);
    const bool in_scope = scope == "home" ? !record.parent : record.parent == scope;
    if (in_scope && (!type || record.type == *type)) items.push_back(&record);
  }
  if (query_value(request.query, "sort") == "title") {
    // Equal titles keep their order of creation, so consecutive pages agree on where each record
    // stands.
    std::stable_sort(items.begin(), items.end(), [](const Record* a, const Record* b) { return a->title < b->title; });
  }
  Json page = Json::array();
  // The cursor is the number of records to skip. With 5 records and a limit of 2, the pages start
  // at 0, 2 and 4; the last gets no cursor because 4 + 2 is not below 5.
  for (std::size_t i = after; i < items.size() && i < after + limit; ++i) page.push_back(record_json(*items[i]));
  Json answer{{"records", std::move(page)}};
  if (after + limit < items.size()) answer["nextCursor"] = std::to_string(after + limit);
  return answer;
}

// The session route is also asked by the device sign-in, which knows no
// account id yet; every Memory route needs the account header too.
bool Service::signed_in(const Request& request, bool session_route) const {
  const std::string authorization = request.header("authorization");
  const std::string token = authorization.starts_with("Bearer ") ? authorization.substr(7) : std::string();
  // Either the configured token or one from a device sign-in will do. The site takes its own lock
  // inside this call while lock_ is held, so the site must not call back into this service under
  // its lock.
  if (token != account_.token && !site_.accepts(token)) return false;
  const std::string account = request.header("x-elvast-account");
  // An account header that is sent has to match even on the session route; there it may just be
  // left out.
  return account == account_.id || (session_route && account.empty());
}

void Service::handle(const Request& request, Responder& responder) {
  // Control requests need no sign-in and stay out of the log. They branch off before the lock is
  // taken because control() locks the same non-recursive mutex.
  if (request.path == "/fake/corvana") return corvana_.control(request, responder);
  if (request.path.starts_with("/fake/")) return control(request, responder);
  std::unique_lock held(lock_);
  // Logged before the checks, so refused requests show up in the log too.
  log_.push_back(Json{{"method", request.method}, {"target", request.target}});
  if (!request.path.starts_with(kClientApi)) return answer_error(responder, 404, "Not found.");
  const std::string route = request.path.substr(kClientApi.size());
  const bool known = signed_in(request, route == "session");
  // A failed sign-in is 401 whatever status the test has set. With the status set to 503, a
  // signed-in request gets 503, on the session route as well.
  if (!known || session_status_ != 200) {
    const int status = known ? session_status_ : 401;
    return answer_error(responder, status, status == 401 ? "Sign in again." : "The workspace is not available.");
  }
  if (route == "session" && request.method == "GET") {
    return answer_json(responder, 200,
                       Json{{"id", account_.id}, {"email", account_.email}, {"workspace", {{"name", "Fake workspace"}}}});
  }
  if (route == "corvana" || route.starts_with("corvana/")) {
    // The Corvana routes have a lock of their own, so this one is not held through their work.
    // Cutting the 7 characters of "corvana" leaves "" or a rest that starts with a slash.
    held.unlock();
    return corvana_.handle(request, route.substr(7), responder);
  }
  if (!route.starts_with("memory/")) return answer_error(responder, 404, "Not found.");
  const std::string memory = route.substr(7);
  if (memory.starts_with("records/") && memory.ends_with("/content") && request.method == "GET") {
    // Takes off "records/" and "/content", 8 characters each: "records/r1/content" has 18, which
    // leaves the 2 of "r1".
    return download(memory.substr(8, memory.size() - 8 - 8), responder, held);
  }
  memory_route(request, responder, memory, held);
}

// Holds the request until the test releases it (or a minute passes), so a
// test can stop the program in the middle of a pass.
void Service::stall(std::unique_lock<std::mutex>& held) {
  // The caller must hold the lock. Waiting gives it up, so other requests run meanwhile and
  // /fake/state can report the stall; it is held again on return. Whatever the caller looked up
  // before may have changed by then. The flag is shared, so one release frees all waiting
  // requests.
  stalling_ = true;
  released_.wait_for(held, std::chrono::seconds(60), [&] { return !stalling_; });
}

void Service::download(const std::string& id, Responder& responder, std::unique_lock<std::mutex>& held) {
  const auto found = records_.find(id);
  if (found == records_.end() || !found->second.blob_id) return answer_error(responder, 404, "No file.");
  // Copied before a possible stall, during which the record could be deleted; nothing after this
  // line looks at the record again.
  const std::string bytes = blobs_.at(*found->second.blob_id).bytes;
  if (stall_downloads_ > 0) {
    --stall_downloads_;
    stall(held);
  }
  // Checked after the stall, so one download can first wait and then be cut. Half the bytes are
  // sent, 5 of a 10-byte file. The lock is released before sending, so a slow reader does not hold
  // up other requests.
  if (drop_downloads_ > 0) {
    --drop_downloads_;
    held.unlock();
    return responder.stream(200, {{"Content-Type", "application/octet-stream"}}, {bytes.substr(0, bytes.size() / 2)},
                            std::chrono::milliseconds(0), false);
  }
  held.unlock();
  responder.answer(200, {{"Content-Type", "application/octet-stream"}}, bytes);
}

void Service::memory_route(const Request& request, Responder& responder, const std::string& route,
                           std::unique_lock<std::mutex>& held) {
  const std::string& method = request.method;
  const std::string if_match = request.header("if-match");
  if (route == "records" && method == "GET") return answer_json(responder, 200, listing(request));
  // Handled before the body is parsed, because an upload is the file's raw bytes and not JSON. A
  // record refers to the file later by sending the returned id as "blobId".
  if (route == "blobs" && method == "POST") {
    const std::string id = next_id();
    Blob blob{request.body, query_value(request.query, "name").value_or("file"),
              query_value(request.query, "type").value_or("application/octet-stream"), elvast::sha256_hex(request.body)};
    blobs_[id] = blob;
    return answer_json(responder, 201,
                       Json{{"id", id}, {"fileName", blob.file_name}, {"mime", blob.mime}, {"sha256", blob.sha256}});
  }
  const auto body = body_json(request);
  if (route == "edges" && method == "POST") {
    if (!body) return answer_error(responder, 400, "Send a JSON object.");
    const auto source = optional_text(*body, "sourceId");
    const auto target = optional_text(*body, "targetId");
    if (!source || !target || !records_.contains(*source) || !records_.contains(*target)) {
      return answer_error(responder, 404, "Record not found.");
    }
    const std::string type = optional_text(*body, "type").value_or("related");
    // Repeating an edge returns the existing id with 200 instead of 201 and adds nothing; the
    // stored note stays as it was. A request without a type matches an edge stored as "related".
    for (const Edge& edge : edges_) {
      if (edge.source == *source && edge.target == *target && edge.type == type) {
        return answer_json(responder, 200, Json{{"id", edge.id}});
      }
    }
    edges_.push_back(Edge{next_id(), *source, *target, type, optional_text(*body, "note")});
    return answer_json(responder, 201, Json{{"id", edges_.back().id}});
  }
  if (route == "records" && method == "POST") {
    if (!body) return answer_error(responder, 400, "Send a JSON object.");
    Record record;
    record.id = next_id();
    record.type = optional_text(*body, "type").value_or("note");
    record.title = optional_text(*body, "title").value_or("");
    record.body = optional_text(*body, "body").value_or("");
    for (auto [key, field] : {std::pair{"data", &record.data}, std::pair{"props", &record.props}}) {
      if (body->contains(key) && (*body)[key].is_object()) *field = (*body)[key];
    }
    if (body->contains("tags") && (*body)["tags"].is_array()) record.tags = (*body)["tags"];
    const auto parent = optional_text(*body, "parentId");
    // Parent and file are checked before anything is stored, so a refused creation leaves no
    // record behind, though it does use up an id.
    if (parent && !records_.contains(*parent)) return answer_error(responder, 404, "The parent was not found.");
    if (const auto blob = optional_text(*body, "blobId")) {
      if (!blobs_.contains(*blob)) return answer_error(responder, 404, "The file was not found.");
      record.blob_id = *blob;
    }
    record.revision = next_revision();
    // The record enters at the top level and place() then moves it to the parent asked for. If the
    // parent were set here already, place() would search that list and leave the id at the top
    // level as well.
    record.parent = std::nullopt;
    children_[""];
    siblings(std::nullopt).push_back(record.id);
    // From here the stored copy counts: place() writes the parent into the record it is given, and
    // the local one would be lost.
    auto& stored = records_[record.id] = record;
    place(stored, parent, optional_text(*body, "afterId"));
    created_order_.push_back(record.id);
    // The answer is built before the stall, since the record may be changed or deleted while the
    // lock is given up. The record is already stored then, so a program stopped during the wait
    // leaves one whose id it never received.
    const Json created = record_json(stored);
    if (stall_creations_ > 0) {
      --stall_creations_;
      stall(held);
    }
    return answer_json(responder, 201, created);
  }
  if (!route.starts_with("records/")) return answer_error(responder, 404, "Not found.");
  std::string id = route.substr(8);
  std::string action;
  // "r1/move" splits into the id "r1" and the action "move"; without a slash the action stays
  // empty and the record itself is meant.
  if (const auto slash = id.find('/'); slash != std::string::npos) {
    action = id.substr(slash + 1);
    id = id.substr(0, slash);
  }
  const auto found = records_.find(id);
  if (found == records_.end()) return answer_error(responder, 404, "Record not found.");
  Record& record = found->second;
  if (action.empty() && method == "GET") return answer_json(responder, 200, record_with_children(record));
  if (action == "links" && method == "GET") {
    Json outgoing = Json::array();
    // An edge is reported at its source: for a → b, the links of a list it and those of b do not.
    for (const Edge& edge : edges_) {
      if (edge.source != id) continue;
      outgoing.push_back(Json{{"id", edge.id}, {"sourceId", edge.source}, {"targetId", edge.target},
                              {"type", edge.type}, {"note", edge.note ? Json(*edge.note) : Json(nullptr)},
                              {"origin", "manual"}});
    }
    return answer_json(responder, 200, Json{{"outgoing", std::move(outgoing)}, {"incoming", Json::array()}});
  }
  // Delete, update and move all pass this check, so a client that read an older revision cannot
  // overwrite a newer one. Reads are answered above and need no header.
  if (if_match != record.revision) return answer_error(responder, 412, "This record changed. Read it again.");
  if (action.empty() && method == "DELETE") {
    // Destroys what `record` refers to, so the answer uses the separate copy of the id.
    remove_tree(id);
    return answer_json(responder, 200, Json{{"id", id}, {"deleted", true}});
  }
  if (!body) return answer_error(responder, 400, "Send a JSON object.");
  if (action.empty() && method == "PUT") {
    // Fields that are left out keep their value: {"title": "B"} changes the title alone. A parent
    // sent here has no effect; that takes the move action.
    for (auto [key, field] : {std::pair{"type", &record.type}, std::pair{"title", &record.title},
                              std::pair{"body", &record.body}}) {
      if (auto text = optional_text(*body, key)) *field = *text;
    }
    for (auto [key, field] :
         {std::pair{"data", &record.data}, std::pair{"props", &record.props}, std::pair{"tags", &record.tags}}) {
      if (body->contains(key) && !(*body)[key].is_null()) *field = (*body)[key];
    }
    record.revision = next_revision();
    return answer_json(responder, 200, record_json(record));
  }
  if (action == "move" && method == "POST") {
    // No parent means a move to the top level. Siblings that shift because of the move keep their
    // revisions; this record gets a new one.
    const auto parent = optional_text(*body, "parentId");
    if (parent && !records_.contains(*parent)) return answer_error(responder, 404, "The parent was not found.");
    place(record, parent, optional_text(*body, "afterId"));
    record.revision = next_revision();
    return answer_json(responder, 200, record_json(record));
  }
  answer_error(responder, 404, "Not found.");
}

void Service::control(const Request& request, Responder& responder) {
  std::lock_guard held(lock_);
  if (request.path == "/fake/log") return answer_json(responder, 200, log_);
  if (request.path == "/fake/state") {
    Json records = Json::array();
    for (const std::string& id : created_order_) {
      Json json = record_json(records_.at(id));
      // Content is included up to 4095 bytes; a longer file shows "" and can be checked by the
      // size and hash in its "blob" member.
      if (const auto& blob = records_.at(id).blob_id) json["content"] = blobs_.at(*blob).bytes.size() < 4096 ? blobs_.at(*blob).bytes : "";
      records.push_back(std::move(json));
    }
    Json edges = Json::array();
    for (const Edge& edge : edges_) {
      edges.push_back(Json{{"sourceId", edge.source}, {"targetId", edge.target}, {"type", edge.type}});
    }
    return answer_json(responder, 200, Json{{"records", std::move(records)}, {"edges", std::move(edges)},
                                            {"stalling", stalling_}});
  }
  const Json body = Json::parse(request.body, nullptr, false);
  if (request.path != "/fake/control" || !body.is_object()) return answer_error(responder, 404, "Not found.");
  // Settings that are not sent stay as they are. The three counters are replaced, not added to:
  // {"dropDownloads": 2} cuts the next two downloads, and later ones are whole again.
  if (body.contains("sessionStatus")) session_status_ = body["sessionStatus"].get<int>();
  if (body.contains("dropDownloads")) drop_downloads_ = body["dropDownloads"].get<int>();
  if (body.contains("stallDownloads")) stall_downloads_ = body["stallDownloads"].get<int>();
  if (body.contains("stallCreations")) stall_creations_ = body["stallCreations"].get<int>();
  if (body.contains("bigFile")) {
    // A file record whose content is generated here: {parentId, bytes, title}.
    const Json& spec = body["bigFile"];
    // Generating the content here spares the test from uploading it. The record is then stored in
    // the same steps as a created one, and without a preceding sibling it becomes its parent's
    // first child.
    const std::string bytes(spec["bytes"].get<std::size_t>(), 'x');
    const std::string blob_id = next_id();
    blobs_[blob_id] = Blob{bytes, "big.bin", "application/octet-stream", elvast::sha256_hex(bytes)};
    Record record;
    record.id = next_id();
    record.type = "file";
    record.title = spec.value("title", "Big file");
    record.revision = next_revision();
    record.blob_id = blob_id;
    children_[""];
    siblings(std::nullopt).push_back(record.id);
    auto& stored = records_[record.id] = record;
    place(stored, optional_text(spec, "parentId"), std::nullopt);
    created_order_.push_back(record.id);
  }
  if (body.value("release", false)) {
    // The flag has to be cleared before the wake-up, or the waiting request would find its
    // condition unmet and sleep on. It also needs the lock held here, so it continues after this
    // method ends, with the settings above in place.
    stalling_ = false;
    released_.notify_all();
  }
  answer_json(responder, 200, Json{{"ok", true}});
}

}  // namespace fake_workspace
