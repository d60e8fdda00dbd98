// A GET of a 64 KiB release file from the release preview server (its
// parser, host check, routing, the checked copy of the file and its threads
// taking turns at the listener) against a plain static server that answers the same bytes
// from memory on its accept thread. Both run over loopback with a new
// connection per request, as browsers meet the preview server. The figure is
// the ratio of the two mean times, printed after the runs. The preview server
// is also measured against nginx from Debian's package serving the same file
// from disk to the same client, as an outside reference; that row is left
// out, with a note, where nginx is not installed.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <span>
#include <thread>
#include <vector>

#include "core/temp_folder.h"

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

constexpr const char* kNginx = "/usr/sbin/nginx";

std::uint16_t free_loopback_port() {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  ::close(probe);
  return ntohs(address.sin_port);
}

// nginx in the foreground with one worker, serving the file from a folder
// of its own and closing each connection after its answer, as the other two
// servers do.
class NginxServer {
 public:
  NginxServer() : port_(free_loopback_port()) {
    std::filesystem::create_directories(folder_ / "site");
    std::filesystem::create_directories(folder_ / "logs");
    std::ofstream(folder_ / "site" / "index.html", std::ios::binary) << kFile;
    std::ofstream(folder_ / "nginx.conf")
        << "worker_processes 1;\npid " << (folder_ / "nginx.pid").string() << ";\nerror_log "
        << (folder_ / "logs" / "error.log").string() << ";\nevents { worker_connections 64; }\n"
        << "http {\n  access_log off;\n  keepalive_timeout 0;\n  default_type text/html;\n"
        << "  client_body_temp_path " << (folder_ / "logs").string() << ";\n"
        << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << (folder_ / "site").string()
        << ";\n  }\n}\n";
    // nginx's worker gives up root: the folder it serves from must be open
    // to other users.
    for (const auto& path : {folder_.path(), folder_ / "site", folder_ / "site" / "index.html"}) {
      std::filesystem::permissions(path, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                   std::filesystem::perm_options::add);
    }
    const std::string config = (folder_ / "nginx.conf").string(), prefix = folder_.path().string() + "/";
    process_ = ::fork();
    if (process_ == 0) {
      ::execl(kNginx, kNginx, "-p", prefix.c_str(), "-c", config.c_str(), "-g", "daemon off;", nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 500; ++i) {
      if (const int fd = testing::connect_loopback(port_); fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "nginx did not start\n");
    std::abort();
  }
  ~NginxServer() {
    ::kill(process_, SIGQUIT);
    ::waitpid(process_, nullptr, 0);
  }
  std::uint16_t port() const { return port_; }

 private:
  TempFolder folder_;
  std::uint16_t port_;
  pid_t process_ = -1;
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

// The bytes of one answer, read into a buffer kept across requests, so the
// client's own memory handling stays out of the servers' figures.
std::size_t fetch_once(std::uint16_t port, const std::string& request, std::span<char> buffer) {
  const int fd = testing::connect_loopback(port);
  if (fd < 0) return 0;
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::size_t bytes = 0;
  for (ssize_t got; (got = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) bytes += static_cast<std::size_t>(got);
  ::close(fd);
  return bytes;
}

void fetch_file(benchmark::State& state, std::uint16_t port) {
  const std::string request = "GET /index.html HTTP/1.1\r\n" + testing::host_header(port) + "\r\n";
  std::vector<char> buffer(kFile.size() * 2);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::size_t answer = fetch_once(port, request, buffer);
    if (answer < kFile.size()) state.SkipWithError("short answer");
    bytes += answer;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

PreviewServer& preview_server() {
  static PreviewServer server;
  return server;
}

void BM_ReleasePreviewServer(benchmark::State& state) { fetch_file(state, preview_server().handle->port()); }

void BM_PlainStaticServer(benchmark::State& state) {
  static PlainStaticServer server;
  fetch_file(state, server.port());
}

void BM_Nginx(benchmark::State& state) {
  static NginxServer server;
  fetch_file(state, server.port());
}

void register_all() {
  const std::string size = "1 connection each";
  const std::string operation = "serve a 64 KiB release file";
  benchmark::RegisterBenchmark(bench::figure_name("Ours", operation, size).c_str(), BM_ReleasePreviewServer)
      ->UseRealTime();
  benchmark::RegisterBenchmark(bench::figure_name("Baseline", operation, size).c_str(), BM_PlainStaticServer)
      ->UseRealTime();
  const std::string against_nginx = "serve a 64 KiB release file, nginx as baseline";
  if (::access(kNginx, X_OK) != 0) {
    std::printf("note\tnginx is not installed (Debian package nginx-light): the nginx row is left out\n");
    return;
  }
  benchmark::RegisterBenchmark(bench::figure_name("Ours", against_nginx, size).c_str(), BM_ReleasePreviewServer)
      ->UseRealTime();
  benchmark::RegisterBenchmark(bench::figure_name("Baseline", against_nginx, size).c_str(), BM_Nginx)->UseRealTime();
}

}  // namespace
}  // namespace elvast::delivery

int main(int argc, char** argv) {
  elvast::delivery::register_all();
  return elvast::bench::run_figures(argc, argv);
}
