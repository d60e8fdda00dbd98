#pragma once
// For tests only: the fake ChatGPT services (tests/fakes/chatgpt) started as
// a child for one test, and a stand-in for the person's browser.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "chat/chatgpt/chatgpt_signin.h"
#include "chat/chatgpt/chatgpt_status.h"
#include "chat/chatgpt/chatgpt_test_context.h"
#include "chat/chatgpt/wire/chatgpt_http.h"
#include "core/json.h"
#include "core/json_reader.h"
#include "core/percent_encoding.h"
#include "core/test_support.h"
#include "platform/test_fake_service.h"

namespace elvast::chatgpt::testing {

class FakeChatgpt {
 public:
  FakeChatgpt() {
    const std::string origin = process_.origin();
    services_ = ChatgptServices{origin, origin, "elvast_desktop_agent", process_.hello()["certificate"].get<std::string>()};
  }

  const ChatgptServices& services() const { return services_; }
  const std::string& origin() const { return services_.accounts_origin; }

  // Scripts the fake: {"script": {"POST /path": [answers...]}, "identity": {...}, "models": [...], ...}.
  void control(const Json& script) const { post("/fake/control", script); }

  // The requests the fake served (not counting control), optionally of one path.
  std::vector<Json> requests(std::string_view path = "") const {
    std::vector<Json> found;
    for (const Json& entry : get("/fake/log")) {
      if (path.empty() || entry["path"] == path) found.push_back(entry);
    }
    return found;
  }

  // Plays the browser: opens the authorization address at the fake, follows
  // its redirect to the loopback callback and gives the page's status line
  // (empty when the callback could not be reached).
  std::string browse(const std::string& authorization_url) const {
    struct Head final : AnswerReceiver {
      std::string location;
      Reception head(const HttpHead& head) override {
        location = std::string(head.header("Location").value_or(""));
        return Reception::done();
      }
      Reception chunk(std::string_view) override { return Reception::done(); }
    } head;
    auto client = ChatgptHttpClient::create(services_, std::chrono::seconds(10), nullptr).value();
    client.exchange(HttpRequest{.address = authorization_url}, head);
    return get_loopback(head.location);
  }

  // A plain GET of an http://127.0.0.1:<port><target> address; the answer's
  // status line, or "" when nothing answered.
  static std::string get_loopback(const std::string& address, std::string_view raw_request = "") {
    const std::string prefix = "http://127.0.0.1:";
    if (!address.starts_with(prefix)) return "";
    const auto slash = address.find('/', prefix.size());
    const int port = std::stoi(address.substr(prefix.size(), slash - prefix.size()));
    const std::string target = address.substr(slash);
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
      const std::string request =
          raw_request.empty() ? "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" : std::string(raw_request);
      (void)::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
      char buffer[4096];
      ssize_t count;
      while ((count = ::recv(socket, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(socket);
    return answer.substr(0, answer.find("\r\n"));
  }

 private:
  Json post(std::string_view path, const Json& body) const {
    auto client = ChatgptHttpClient::create(services_, std::chrono::seconds(10), nullptr).value();
    return client
        .send_json(HttpRequest{.method = "POST", .address = origin() + std::string(path), .body = body.dump()})
        .value();
  }
  Json get(std::string_view path) const {
    auto client = ChatgptHttpClient::create(services_, std::chrono::seconds(10), nullptr).value();
    return client.send_json(HttpRequest{.address = origin() + std::string(path)}).value();
  }

  elvast::testing::FakeServiceProcess process_{"elvast_fake_chatgpt"};
  ChatgptServices services_;
};

// Waits (up to 10 s) until nothing listens on the loopback port of a
// callback address any more. It reads the kernel's socket table instead of
// connecting, since a connection would itself be taken as the browser's.
inline bool wait_until_not_listening(const std::string& callback_address) {
  const std::string prefix = "http://127.0.0.1:";
  if (!callback_address.starts_with(prefix)) return false;
  const int port = std::stoi(callback_address.substr(prefix.size()));
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  for (int i = 0; i < 1000; ++i) {
    std::ifstream table("/proc/net/tcp");
    bool listening = false;
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (local.ends_with(wanted) && state == "0A") listening = true;
    }
    if (!listening) return true;
    ::usleep(10'000);
  }
  return false;
}

// The loopback callback address a sign-in's authorization address redirects to.
inline std::string callback_of(const std::string& authorization_url) {
  const std::string redirect = authorization_url.substr(authorization_url.find("redirect_uri=") + 13);
  return percent_decode(redirect.substr(0, redirect.find('&')));
}

// Waits (up to 10 s) until the stored sign-in state leaves "pending".
inline Json settled_status(const ChatgptSessions& sessions) {
  Json status;
  for (int i = 0; i < 1000; ++i) {
    status = chatgpt_provider_status(sessions).value();
    if (status["signinState"] != "pending") break;
    ::usleep(10'000);
  }
  return status;
}

// Signs the fake's current identity in (a new sign-in, or again for
// `account_id`) and gives the settled status.
inline Json sign_in(const FakeChatgpt& fake, const ChatgptSessions& sessions,
                    const std::optional<std::string>& account_id = std::nullopt) {
  const Json started = start_chatgpt_signin(sessions, account_id).value();
  fake.browse(started["authorizationUrl"].get<std::string>());
  return settled_status(sessions);
}

// A test that starts with the fake's person signed in as the active account.
struct SignedInTest : ::testing::Test {
  FakeChatgpt fake;
  TestConnection connection;
  // The fake's id_tokens carry the real time: the test's own Unix time
  // starts there and moves only when the test moves it.
  ChatgptSessions sessions = (connection.unix_time->store(unix_now_seconds()), connection.load(fake.services()));
  Account account;

  void SetUp() override {
    // The test's time starts again as the sign-in starts: a busy computer may
    // take seconds to load the sessions, and a token issued later than the
    // leeway after the test's time is refused.
    connection.unix_time->store(unix_now_seconds());
    ASSERT_EQ(sign_in(fake, sessions)["signinState"], "complete");
    account = read_chatgpt_state(sessions)->accounts.at(0);
  }

  // Changes the stored state as another process would.
  template <class Change>
  void change_state(Change&& change) const {
    State state = read_chatgpt_state(sessions).value();
    change(state);
    ASSERT_TRUE(write_chatgpt_state(sessions, state).has_value());
  }

  // Makes the stored access token live `seconds` more from now.
  void expire_in(std::uint64_t seconds) const {
    change_state([&](State& state) { state.accounts.at(0).tokens->expires = sessions.now() + seconds; });
  }

  Account stored() const { return read_chatgpt_state(sessions)->accounts.at(0); }
};

}  // namespace elvast::chatgpt::testing
