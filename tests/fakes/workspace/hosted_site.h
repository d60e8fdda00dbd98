#pragma once
// The hosted site around the workspace's client API, as a person and this
// computer meet it: the page of the main-site tab with its sign-in cookie,
// the site's own session and approval routes that the program's tab script
// calls, and the device sign-in that gives this computer its bearer token.
// A token is issued only for a code the signed-in page approved.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "http_server.h"

namespace fake_workspace {

struct Account;

class HostedSite {
 public:
  explicit HostedSite(const Account& account) : account_(account) {}
  // Answers the request when it is one of the site's; false otherwise.
  bool handle(const fake_chatgpt::Request& request, fake_chatgpt::Responder& responder);
  // Whether a device sign-in issued this token and it was not logged out.
  bool accepts(const std::string& token) const;

 private:
  struct Code {
    std::string secret;
    bool approved = false;
  };

  const Account& account_;
  mutable std::mutex lock_;
  std::map<std::string, Code> codes_;
  std::set<std::string> tokens_;
  std::uint64_t counter_ = 0;
};

}  // namespace fake_workspace
