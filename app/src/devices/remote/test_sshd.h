#pragma once
// Tests only: a real sshd on loopback, on a port chosen at run time, with a
// host key made at start and one authorized_keys file the test fills. It
// lets in the account the tests run as, by key only, into a home of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/temp_folder.h"
#include "platform/job_process.h"

namespace elvast::devices::testing {

class TestSshd {
 public:
  // Empty when sshd could not be started; `failure` says why.
  static std::unique_ptr<TestSshd> start(std::string& failure) {
    // Like the program, the test ignores SIGPIPE: a run writes its folder to
    // ssh's input, and an ssh that gives up early (a refused host key) must
    // fail the run, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    auto sshd = std::unique_ptr<TestSshd>(new TestSshd());
    if (auto started = sshd->launch(); !started.empty()) {
      failure = started;
      return nullptr;
    }
    return sshd;
  }

  std::uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  // The public line of the host key the server offers.
  std::string host_public_key() const { return read_all(folder_ / "host_key.pub"); }
  // Replaces the authorized keys with this one line.
  void authorize(const std::string& public_key_line) const {
    std::ofstream(folder_ / "authorized_keys", std::ios::trunc) << public_key_line << "\n";
  }
  // A port on loopback where nothing listens.
  static std::uint16_t closed_port() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
  }

 private:
  TestSshd() = default;

  static std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static bool accepts(std::uint16_t port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
  }

  std::string launch() {
    const passwd* account = ::getpwuid(::geteuid());
    if (account == nullptr) return "the test account has no name";
    user_ = account->pw_name;
    // sshd started as root insists on its privilege separation folder.
    if (::geteuid() == 0) ::mkdir("/run/sshd", 0755);
    const auto key = folder_ / "host_key";
    if (std::system(fmt::format("ssh-keygen -q -t ed25519 -N '' -f '{}'", key.string()).c_str()) != 0) {
      return "ssh-keygen could not make a host key";
    }
    authorize("");
    port_ = closed_port();
    // The sessions' home is a folder of the test's own, as on a computer set
    // up afresh: the shell sshd starts reads the home's start-up files, and
    // the test account's own (version managers on a developer's computer)
    // cost seconds a command; the work the runs leave in the home goes with
    // the folder.
    const auto home = folder_ / "home";
    std::filesystem::create_directory(home);
    std::ofstream(folder_ / "sshd_config")
        << fmt::format("Port {}\nListenAddress 127.0.0.1\nHostKey {}\nAuthorizedKeysFile {}\nSetEnv HOME={}\n", port_,
                       key.string(), (folder_ / "authorized_keys").string(), home.string())
        << "StrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
           "PermitRootLogin prohibit-password\nPidFile none\nLogLevel ERROR\n";
    PreparedCommand command;
    command.program = "/usr/sbin/sshd";
    command.arguments = {"-D", "-e", "-f", (folder_ / "sshd_config").string()};
    command.standard_error = StreamMode::inherit;
    auto process = spawn_bounded_process(std::move(command), "sshd");
    if (!process) return process.error().message;
    process_.emplace(std::move(*process));
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (accepts(port_)) return {};
      if (process_->exit_code_if_ended()) return "sshd ended at start";
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return "sshd did not listen";
  }

  TempFolder folder_;
  std::string user_;
  std::uint16_t port_ = 0;
  std::optional<JobProcess> process_;
};

}  // namespace elvast::devices::testing
