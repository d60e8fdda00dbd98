#include "delivery/runtime/release_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/test_support.h"
#include "delivery/runtime/release_routes.h"
#include "delivery/runtime/test_http.h"
#include "delivery/runtime/test_release_sources.h"

namespace elvast::delivery {
namespace {

using testing::exchange;
using testing::host_header;

class ReleaseServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start(ReleaseConnectionTiming{}); }

  void start(const ReleaseConnectionTiming& timing) {
    if (server_) server_->stop();
    storage_ = std::make_shared<testing::MemoryReleaseStorage>();
    data_ = std::make_shared<testing::MemoryAppData>();
    auto settings = std::make_shared<ReleaseServerSettings>();
    settings->release_id = "rel_1";
    // The large file outgrows the socket buffers of a peer that never reads.
    settings->files = storage_->add_files("index.html", {{"index.html", "<p>hi</p>"},
                                                         {"large.bin", std::string(16 << 20, 'x')}});
    settings->release_storage = storage_;
    settings->app_data = data_;
    settings->data_branch_id = data_->add_branch("p1");
    settings->timing = timing;
    settings_ = settings;
    auto started = start_release_server(settings);
    ASSERT_TRUE(started) << started.error().message;
    server_ = std::move(*started);
  }

  std::uint16_t port() const { return server_->port(); }

  std::shared_ptr<testing::MemoryReleaseStorage> storage_;
  std::shared_ptr<testing::MemoryAppData> data_;
  std::shared_ptr<const ReleaseServerSettings> settings_;
  std::unique_ptr<ReleaseServerHandle> server_;
};

TEST_F(ReleaseServerTest, ServesOneRequestPerConnectionWithTheFixedHeaders) {
  auto answer = exchange(port(), "GET / HTTP/1.1\r\n" + host_header(port()) + "\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 9\r\n"
            "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
            "Connection: close\r\nContent-Security-Policy: " +
                std::string(kReleasePagePolicy) + "\r\n\r\n<p>hi</p>");

  auto head = exchange(port(), "HEAD /index.html HTTP/1.1\r\n" + host_header(port()) + "\r\n");
  EXPECT_TRUE(head->starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(head->find("Content-Length: 9\r\n"), std::string::npos);
  EXPECT_TRUE(head->ends_with("\r\n\r\n"));

  auto refused = exchange(port(), "GET / HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(refused->starts_with("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_TRUE(refused->ends_with(R"({"error":"Use a local HTTP request.","status":400})"));
}

// Any program here can connect and name the release's page as its origin;
// only the server's key, which only the program's own views send, reaches
// the data.
TEST_F(ReleaseServerTest, APlainClientWithTheReleasesOriginReachesNoData) {
  const std::string own = host_header(port()) + "Origin: http://127.0.0.1:" + std::to_string(port()) +
                          "\r\nSec-Fetch-Site: same-origin\r\n";
  const std::string key = "Elvast-Release-Key: " + settings_->access_key + "\r\n";
  const std::string body = R"({"id":"n1","text":"forged"})";
  const std::string post = "POST /elvast/data/notes HTTP/1.1\r\n" + own +
                           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  const std::string list = "GET /elvast/data/notes HTTP/1.1\r\n" + own;
  for (const std::string& request : {post + "\r\n" + body, list + "\r\n"}) {
    const std::string answer = exchange(port(), request).value_or("no connection");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Error\r\n")) << answer.substr(0, 60);
    EXPECT_TRUE(answer.ends_with(R"({"error":"Only Elvast's own views reach this release's data.","status":403})"));
  }
  EXPECT_TRUE(data_->branch(settings_->data_branch_id).records.empty());

  EXPECT_TRUE(exchange(port(), post + key + "\r\n" + body)->starts_with("HTTP/1.1 201 Created\r\n"));
  const std::string listed = exchange(port(), list + key + "\r\n").value_or("no connection");
  EXPECT_TRUE(listed.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(listed.find(R"("text":"forged")"), std::string::npos);
  EXPECT_EQ(listed.find(settings_->access_key), std::string::npos);
}

// A peer past its whole request (here: one that does not read its answer)
// keeps its slot; at the cap a newcomer is then closed unanswered.
TEST_F(ReleaseServerTest, AtTheCapPeersPastTheirRequestsKeepTheirSlots) {
  const std::string unread = "GET /large.bin HTTP/1.1\r\n" + host_header(port()) + "\r\n";
  auto connect_unread = [&] {
    const int fd = testing::connect_loopback(port());
    (void)::send(fd, unread.data(), unread.size(), MSG_NOSIGNAL);
    return fd;
  };
  std::vector<int> peers;
  for (int i = 0; i < 32; ++i) peers.push_back(connect_unread());
  const std::string request = "GET / HTTP/1.1\r\n" + host_header(port()) + "\r\n";
  // A newcomer that came before the server read a peer's request took that
  // peer's slot; such a peer comes again until every request is read.
  EXPECT_TRUE(elvast::testing::eventually([&] {
    for (int& fd : peers) {
      char byte;
      if (::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) != 0) continue;
      ::close(fd);
      fd = connect_unread();
    }
    return exchange(port(), request).value_or("none").empty();
  }));
  for (int fd : peers) ::close(fd);
  EXPECT_TRUE(elvast::testing::eventually([&] {
    auto answer = exchange(port(), request);
    return answer && answer->starts_with("HTTP/1.1 200");
  }));
}

// At the cap, a newcomer takes the slot of the oldest peer still sending its
// head: that peer is closed, the others keep theirs.
TEST_F(ReleaseServerTest, ANewcomerAtTheCapReplacesTheOldestPeerStillSendingItsHead) {
  std::vector<int> idle;
  for (int i = 0; i < 32; ++i) {
    idle.push_back(testing::connect_loopback(port()));
    ASSERT_GE(idle.back(), 0);
  }
  const std::string request = "GET / HTTP/1.1\r\n" + host_header(port()) + "\r\n";
  auto served = exchange(port(), request);
  ASSERT_TRUE(served);
  EXPECT_TRUE(served->starts_with("HTTP/1.1 200 OK")) << served->substr(0, 80);
  (void)::send(idle[31], request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(testing::read_until_closed(idle[31]).starts_with("HTTP/1.1 200 OK"));
  for (int fd : idle) ::close(fd);
}

// Forty peers trickling their heads, coming back whenever they are dropped,
// never lock out the requests of a browser.
TEST_F(ReleaseServerTest, FortySlowPeersLeaveRoomForNormalRequests) {
  std::atomic<bool> done = false;
  std::thread trickle([&] {
    // A head line that never ends, one byte at a time.
    const std::string head = "GET / HTTP/1.1\r\nX-Slow: ";
    std::vector<std::pair<int, std::size_t>> peers;
    for (int i = 0; i < 40; ++i) peers.emplace_back(testing::connect_loopback(port()), 0);
    while (!done) {
      for (auto& [fd, at] : peers) {
        const char next = at < head.size() ? head[at] : 'a';
        if (::send(fd, &next, 1, MSG_NOSIGNAL) == 1) {
          ++at;
          continue;
        }
        ::close(fd);
        fd = testing::connect_loopback(port());
        at = 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (auto& peer : peers) ::close(peer.first);
  });
  const std::string request = "GET / HTTP/1.1\r\n" + host_header(port()) + "\r\n";
  int served = 0;
  for (int i = 0; i < 20; ++i) {
    auto answer = exchange(port(), request);
    if (answer && answer->starts_with("HTTP/1.1 200 OK")) ++served;
  }
  done = true;
  trickle.join();
  EXPECT_EQ(served, 20);
}

// Forty peers send whole heads, then their bodies a byte a second, and come
// back whenever they are cut off. A browser's requests beside them are each
// answered within two seconds: a generous bound that only a server whose
// slots they hold would miss.
TEST_F(ReleaseServerTest, FortySlowBodiesLeaveRoomForANormalRequest) {
  const std::string head = "POST /elvast/data/notes HTTP/1.1\r\n" + host_header(port()) +
                           "Origin: http://127.0.0.1:" + std::to_string(port()) +
                           "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
  auto connect_slow = [&] {
    const int fd = testing::connect_loopback(port());
    (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    return fd;
  };
  std::vector<int> peers;
  for (int i = 0; i < 40; ++i) peers.push_back(connect_slow());
  std::atomic<bool> done = false;
  std::thread trickle([&] {
    while (!done) {
      for (int& fd : peers) {
        if (::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) continue;
        ::close(fd);
        fd = connect_slow();
      }
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string request = "GET / HTTP/1.1\r\n" + host_header(port()) + "\r\n";
  for (int i = 0; i < 5; ++i) {
    const auto started = std::chrono::steady_clock::now();
    const std::string answer = exchange(port(), request, 5000).value_or("no connection");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << i << ": " << answer.substr(0, 60);
    EXPECT_LT(took, std::chrono::seconds(2)) << i;
  }
  done = true;
  trickle.join();
  for (int fd : peers) ::close(fd);
}

// Heads far over the limits are answered 431, and the answer arrives whole
// although the peer is still sending: the server reads what is left.
TEST_F(ReleaseServerTest, OversizedHeadsGet431NotAReset) {
  const std::string host = host_header(port());
  std::string many = "GET / HTTP/1.1\r\n" + host;
  for (int i = 0; i < 10000; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  const std::string heads[] = {
      "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
      "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(1 << 20, 'b') + "\r\n\r\n",
      many + "\r\n",
  };
  for (const std::string& head : heads) {
    const int fd = testing::connect_loopback(port());
    ASSERT_GE(fd, 0);
    std::thread sender([&] {
      (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
    });
    const std::string answer = testing::read_until_closed(fd);
    sender.join();
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 Error\r\n")) << answer.substr(0, 80);
  }
}

// Peers that sent their heads and send their bodies a byte now and then are
// answered 408 at the request's deadline, and not before: their slots are
// given back then, however long they would go on.
TEST_F(ReleaseServerTest, ASlowBodyIsCutOffAtTheDeadlineWith408) {
  start(ReleaseConnectionTiming{std::chrono::milliseconds(10000), std::chrono::milliseconds(1000),
                                std::chrono::milliseconds(300), 64 << 20});
  const std::string head = "POST /elvast/data/x HTTP/1.1\r\n" + host_header(port()) + "Content-Length: 100\r\n\r\n";
  const auto started = std::chrono::steady_clock::now();
  std::vector<int> peers;
  for (int i = 0; i < 4; ++i) {
    peers.push_back(testing::connect_loopback(port()));
    ASSERT_GE(peers.back(), 0);
    (void)::send(peers.back(), head.data(), head.size(), MSG_NOSIGNAL);
  }
  std::atomic<bool> done = false;
  std::thread trickle([&] {
    while (!done) {
      for (int fd : peers) (void)::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  for (int fd : peers) {
    const std::string answer = testing::read_until_closed(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 Error\r\n")) << answer.substr(0, 60);
    EXPECT_TRUE(answer.ends_with(R"({"error":"The request did not arrive in time.","status":408})")) << answer;
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
  done = true;
  trickle.join();
  for (int fd : peers) ::close(fd);
}

// A peer that does not read its answer holds its slot no longer than the
// answer's minimum rate allows: the rest of the answer is dropped.
TEST_F(ReleaseServerTest, APeerThatDoesNotReadLosesItsAnswer) {
  start(ReleaseConnectionTiming{std::chrono::milliseconds(10000), std::chrono::milliseconds(1000),
                                std::chrono::milliseconds(300), 64 << 20});
  const int peer = testing::connect_loopback(port());
  ASSERT_GE(peer, 0);
  const std::string large = "GET /large.bin HTTP/1.1\r\n" + host_header(port()) + "\r\n";
  (void)::send(peer, large.data(), large.size(), MSG_NOSIGNAL);
  // The answer's deadline runs from its first bytes: the peer waits for them,
  // then stops reading for well past it, however late the server started.
  char first[15];
  ASSERT_EQ(::recv(peer, first, sizeof first, MSG_WAITALL), static_cast<ssize_t>(sizeof first));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string answer = std::string(first, sizeof first) + testing::read_until_closed(peer);
  ::close(peer);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer.substr(0, 100);
  EXPECT_LT(answer.size(), std::size_t{16} << 20);
}

// The threads named so in this process.
int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

// The listener passes from thread to thread with each connection: however
// many peers come at once, every one is answered, one thread is left at the
// listener, and none after the stop.
TEST_F(ReleaseServerTest, ThePeersOfABurstAreAllServedAndOneThreadKeepsTheListener) {
  const std::string request = "GET / HTTP/1.1\r\n" + host_header(port()) + "\r\n";
  std::atomic<int> answered = 0;
  std::vector<std::thread> peers;
  for (int i = 0; i < 8; ++i) {
    peers.emplace_back([&] {
      for (int j = 0; j < 25; ++j) {
        auto answer = exchange(port(), request);
        if (answer && answer->starts_with("HTTP/1.1 200 OK")) ++answered;
      }
    });
  }
  for (auto& peer : peers) peer.join();
  EXPECT_EQ(answered, 200);
  const std::string accepting = "release-" + std::to_string(port());
  EXPECT_TRUE(elvast::testing::eventually([&] { return threads_named(accepting) == 1; }));
  EXPECT_LE(threads_named("release-request"), 32);
  server_->stop();
  EXPECT_TRUE(elvast::testing::eventually([&] { return threads_named(accepting) == 0; }));
}

TEST_F(ReleaseServerTest, StoppingFreesThePort) {
  const std::uint16_t was = port();
  server_->stop();
  EXPECT_EQ(testing::connect_loopback(was), -1);
}

TEST_F(ReleaseServerTest, AHandleTakingAnothersPlaceStopsItsOwnServerFirst) {
  const std::uint16_t first = port();
  auto held = std::move(*server_);
  start(ReleaseConnectionTiming{});
  const std::uint16_t second = port();
  held = std::move(*server_);
  EXPECT_EQ(testing::connect_loopback(first), -1) << "the replaced server still accepts";
  EXPECT_EQ(held.port(), second);
  const int connected = testing::connect_loopback(second);
  EXPECT_GE(connected, 0) << "the server moved in stopped";
  if (connected >= 0) ::close(connected);
}

TEST(ReleaseResponseHead, UnnamedStatusesSayError) {
  for (std::uint16_t status : {403, 415, 431, 503}) {
    ReleaseResponse response{status, "text/plain", "x", std::nullopt};
    EXPECT_TRUE(release_response_head(response).starts_with("HTTP/1.1 " + std::to_string(status) + " Error\r\n"));
  }
}

TEST(ReleaseRecords, ErrorsAndJsonAreCompactAndOrdered) {
  ReleaseResponse error = release_error_response(api_error(404, "That record is not in this collection."));
  EXPECT_EQ(error.body, R"({"error":"That record is not in this collection.","status":404})");
  EXPECT_EQ(error.content_type, "application/json; charset=utf-8");
  Json value = Json::object();
  value["z"] = 1;
  value["a"] = 2;
  ReleaseResponse created = release_json_response(201, value);
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body, R"({"a":2,"z":1})");
}

TEST(ReleaseServerLookup, MatchesOnlyTheServersOrigin) {
  ServedReleases registry(nullptr, nullptr);
  ReleaseServer server;
  server.port = 4567;
  server.name = "Timer";
  server.project_id = "p1";
  registry.servers.emplace("rel_1", std::move(server));
  auto found = find_release_server_for_url(registry, "http://127.0.0.1:4567/some/path?q=1");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (Json{{"name", "Timer"}, {"projectId", "p1"}, {"releaseId", "rel_1"},
                          {"url", "http://127.0.0.1:4567/"}}));
  for (const char* other : {"http://localhost:4567/", "https://127.0.0.1:4567/", "http://127.0.0.1:4568/", "nonsense"}) {
    EXPECT_FALSE(find_release_server_for_url(registry, other)) << other;
  }
}

}  // namespace
}  // namespace elvast::delivery
