// A GET of a 64 KiB release file from the release preview server (its
// parser, host check, routing, the artifact read and a thread per
// connection) against a plain static server that answers the same bytes
// from memory on its accept thread. Both run over loopback with a new
// connection per request, as browsers meet the preview server. The figure is
// the ratio of the two mean times, printed after the runs.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "delivery/runtime/release_server.h"
#include "figures/figure_table.h"
#include "delivery/runtime/test_http.h"
#include "delivery/runtime/test_release_sources.h"

namespace elvast::delivery {
namespace {

const std::string kFile(65536, 'x');

// Reads the request head, answers the file, closes; one connection at a time.
class PlainStaticServer {
 public:
  PlainStaticServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    response_ = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(kFile.size()) + "\r\nConnection: close\r\n\r\n" + kFile;
    thread_ = std::thread([this] { serve(); });
  }
  ~PlainStaticServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      (void)::send(connection, response_.data(), response_.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string response_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

struct PreviewServer {
  std::unique_ptr<ReleaseServerHandle> handle;
  PreviewServer() {
    auto storage = std::make_shared<testing::MemoryReleaseStorage>();
    auto data = std::make_shared<testing::MemoryAppData>();
    auto settings = std::make_shared<ReleaseServerSettings>();
    settings->release_id = "bench";
    settings->files = storage->add_files("index.html", {{"index.html", kFile}});
    settings->release_storage = storage;
    settings->app_data = data;
    settings->data_branch_id = data->add_branch("p");
    handle = start_release_server(settings).value();
  }
};

void fetch_file(benchmark::State& state, std::uint16_t port) {
  const std::string request = "GET /index.html HTTP/1.1\r\n" + testing::host_header(port) + "\r\n";
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = testing::exchange(port, request);
    if (!answer || answer->size() < kFile.size()) state.SkipWithError("short answer");
    bytes += answer ? answer->size() : 0;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ReleasePreviewServer(benchmark::State& state) {
  static PreviewServer server;
  fetch_file(state, server.handle->port());
}
BENCHMARK(BM_ReleasePreviewServer)->Name("Ours/serve a 64 KiB release file/1 connection each")->UseRealTime();

void BM_PlainStaticServer(benchmark::State& state) {
  static PlainStaticServer server;
  fetch_file(state, server.port());
}
BENCHMARK(BM_PlainStaticServer)->Name("Baseline/serve a 64 KiB release file/1 connection each")->UseRealTime();

}  // namespace
}  // namespace elvast::delivery

int main(int argc, char** argv) { return elvast::bench::run_figures(argc, argv); }
