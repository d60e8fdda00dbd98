#pragma once
// The account service and the model API as the fake plays them, with a
// control route through which a test scripts answers and reads the log.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/json.h"
#include "http_server.h"
#include "keys.h"

namespace fake_chatgpt {

class Service {
 public:
  explicit Service(const Keys& keys) : keys_(keys) {}
  void set_origin(std::string origin) { origin_ = std::move(origin); }
  void handle(const Request& request, Responder& responder);

 private:
  struct Code {
    std::string client, redirect_uri, challenge, nonce;
  };
  struct Grant {
    std::string client;
    bool revoked = false;
  };

  void control(const elvast::Json& script);
  void answer_scripted(const elvast::Json& scripted, const Request& request, Responder& responder);
  void wait_for_release(const std::string& gate);
  void answer_default(const Request& request, Responder& responder);
  void authorize(const Request& request, Responder& responder, const elvast::Json& overrides);
  void token(const Request& request, Responder& responder);
  void revoke(const Request& request, Responder& responder);
  bool bearer_valid(const Request& request);
  void models(const Request& request, Responder& responder);
  void responses(const Request& request, Responder& responder);
  elvast::Json token_answer(const std::string& client, const std::string& nonce);

  const Keys& keys_;
  std::string origin_;
  std::mutex mutex_;
  // Gates a held answer waits at until the test opens them with "release".
  std::condition_variable released_changed_;
  std::set<std::string> released_;
  // Scripted answers by "METHOD /path", taken first in first out.
  std::map<std::string, std::deque<elvast::Json>> scripted_;
  elvast::Json log_ = elvast::Json::array();
  elvast::Json identity_{{"sub", "person-1"}, {"email", "person@example.com"}, {"name", "Person One"}};
  elvast::Json models_;
  std::set<std::string> omit_;  // members left out of token answers
  std::string scope_ = "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
  long long expires_in_ = 3600;
  std::map<std::string, std::string> host_clients_;  // agent host -> registered client
  std::map<std::string, Code> codes_;
  std::map<std::string, Grant> refresh_tokens_;
  std::set<std::string> access_tokens_;
  unsigned long long counter_ = 0;
};

}  // namespace fake_chatgpt
