#pragma once
// A display of its own for tests of the desktop web view: Xvfb on the first
// free display number, gone with the object (or with the test program). The
// toolkit opens its display once per process, so a test program keeps one
// display for all its tests. Included by tests only.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace elvast::webkit {

class VirtualDisplay {
 public:
  // Whether this computer has Xvfb: a test without it is skipped, while one
  // whose display would not start has failed.
  static bool installed() { return std::filesystem::exists("/usr/bin/Xvfb"); }

  // None when Xvfb is not installed or would not start. `size` is the
  // screen's, as Xvfb takes it ("1280x800").
  static std::optional<VirtualDisplay> start(const std::string& size = "1280x800") {
    if (!installed()) return std::nullopt;
    for (int number = 91; number < 160; ++number) {
      auto lock = "/tmp/.X" + std::to_string(number) + "-lock";
      auto socket = "/tmp/.X11-unix/X" + std::to_string(number);
      // A number is taken while a live server holds its lock. A lock and a
      // socket left by a server that was killed are Xvfb's to clear, and it
      // does; skipping them would leave no number free after enough killed
      // test runs.
      if (held_by_live_server(lock)) continue;
      auto name = ":" + std::to_string(number);
      const std::string screen = size + "x24";
      const char* argv[] = {"/usr/bin/Xvfb", name.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", nullptr};
      pid_t pid = ::fork();
      if (pid < 0) return std::nullopt;
      if (pid == 0) {
        // The display goes with the test program, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::execv(argv[0], const_cast<char**>(argv));
        ::_exit(127);
      }
      for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
           std::chrono::steady_clock::now() < deadline;) {
        // The display is ours only when our server holds its lock: another
        // test program may have started one on the same number meanwhile.
        if (lock_holder(lock) == pid && listening(socket)) {
          ::setenv("DISPLAY", name.c_str(), 1);
          ::unsetenv("WAYLAND_DISPLAY");
          return VirtualDisplay(pid);
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) break;  // another test took the number first
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    return std::nullopt;
  }

  VirtualDisplay(VirtualDisplay&& other) noexcept : pid_(std::exchange(other.pid_, 0)) {}
  VirtualDisplay& operator=(VirtualDisplay&& other) noexcept {
    std::swap(pid_, other.pid_);
    return *this;
  }
  ~VirtualDisplay() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  explicit VirtualDisplay(pid_t pid) : pid_(pid) {}
  static bool held_by_live_server(const std::string& lock) {
    if (!std::filesystem::exists(lock)) return false;
    const pid_t holder = lock_holder(lock);
    // A lock being written has no number yet: it is taken.
    return holder <= 0 || ::kill(holder, 0) == 0 || errno == EPERM;
  }
  // Whether a server answers on the socket: a socket file left by a killed
  // server is there before the new server listens on it.
  static bool listening(const std::string& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket.copy(address.sun_path, sizeof(address.sun_path) - 1);
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answered;
  }
  static pid_t lock_holder(const std::string& lock) {
    std::ifstream in(lock);
    long holder = 0;
    in >> holder;
    return static_cast<pid_t>(holder);
  }
  pid_t pid_ = 0;
};

}  // namespace elvast::webkit
