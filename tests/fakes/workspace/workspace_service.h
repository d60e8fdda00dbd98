#pragma once
// The hosted workspace's client API as Memory sync speaks to it: the session
// and the Memory routes (records, their children, links, moves, files), kept
// in memory for one test. Requests need the one account's token.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "corvana_routes.h"
#include "http_server.h"

namespace fake_workspace {

using fake_chatgpt::Request;
using fake_chatgpt::Responder;

struct Account {
  std::string id;
  std::string email;
  std::string token;
};

class HostedSite;

class Service {
 public:
  // Requests carry the account's fixed token, or one the site's device
  // sign-in issued.
  Service(Account account, const HostedSite& site) : account_(std::move(account)), site_(site) {}
  const Account& account() const { return account_; }
  void handle(const Request& request, Responder& responder);

 private:
  struct Record {
    std::string id;
    std::string type;
    std::string title;
    std::string body;
    elvast::Json data = elvast::Json::object();
    elvast::Json props = elvast::Json::object();
    elvast::Json tags = elvast::Json::array();
    std::optional<std::string> parent;
    std::string revision;
    std::optional<std::string> blob_id;
  };
  struct Blob {
    std::string bytes;
    std::string file_name;
    std::string mime;
    std::string sha256;
  };
  struct Edge {
    std::string id;
    std::string source;
    std::string target;
    std::string type;
    std::optional<std::string> note;
  };

  void control(const Request& request, Responder& responder);
  void memory_route(const Request& request, Responder& responder, const std::string& route,
                    std::unique_lock<std::mutex>& held);
  void download(const std::string& id, Responder& responder, std::unique_lock<std::mutex>& held);
  void stall(std::unique_lock<std::mutex>& held);

  elvast::Json record_json(const Record& record) const;
  elvast::Json record_with_children(const Record& record) const;
  elvast::Json listing(const Request& request) const;
  std::vector<std::string>& siblings(const std::optional<std::string>& parent);
  void place(Record& record, const std::optional<std::string>& parent, const std::optional<std::string>& after);
  void remove_tree(const std::string& id);
  std::string next_revision() { return "w" + std::to_string(++revision_counter_); }
  std::string next_id();

  bool signed_in(const Request& request, bool session_route) const;

  Account account_;
  const HostedSite& site_;
  CorvanaRoutes corvana_;
  std::mutex lock_;
  std::condition_variable released_;
  std::map<std::string, Record> records_;
  std::map<std::string, std::vector<std::string>> children_;  // "" is the top level
  std::map<std::string, Blob> blobs_;
  std::vector<Edge> edges_;
  std::vector<std::string> created_order_;
  elvast::Json log_ = elvast::Json::array();
  std::uint64_t revision_counter_ = 0;
  std::uint64_t id_counter_ = 0;
  int session_status_ = 200;
  int drop_downloads_ = 0;
  int stall_downloads_ = 0;
  int stall_creations_ = 0;  // records kept, then the answer held back
  bool stalling_ = false;
};

}  // namespace fake_workspace
