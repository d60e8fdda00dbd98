#include "platform/program_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "platform/child_launch.h"

extern char** environ;

namespace elvast {
namespace {

constexpr std::string_view kReplacedMark = " (deleted)";

std::string errno_text(int code) { return std::strerror(code); }

// The helper between fork and exec: only async-signal-safe calls. It waits
// for the pipe's write end, which only the parent holds, to close. It keeps
// none of the parent's other descriptors, close-on-exec or not: a lock file
// or a listening socket held by it would outlive the parent.
[[noreturn]] void wait_then_exec(int wait_end, const char* program, char* const* argv) {
  close_descriptors_except(wait_end);
  setsid();
  char byte;
  for (;;) {
    const ssize_t n = read(wait_end, &byte, 1);
    if (n == 0) break;
    if (n < 0 && errno != EINTR) break;
  }
  close(wait_end);
  restore_default_signals();
  execve(program, argv, environ);
  _exit(127);
}

}  // namespace

std::expected<std::filesystem::path, std::string> running_program_path() {
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return std::unexpected(fmt::format("the program's file could not be found ({})", error.message()));
  if (path.ends_with(kReplacedMark)) path.resize(path.size() - kReplacedMark.size());
  return std::filesystem::path(path);
}

std::expected<void, std::string> replace_program_file(const std::filesystem::path& program, std::string_view bytes) {
  struct stat info{};
  if (stat(program.c_str(), &info) != 0) {
    return std::unexpected(fmt::format("{}: {}", program.string(), errno_text(errno)));
  }
  const mode_t mode = info.st_mode & 07777;
  auto written = write_file_atomically(program, bytes, mode);
  if (!written) return std::unexpected(fmt::format("{}: {}", program.string(), written.error().message));
  return {};
}

std::expected<void, std::string> restart_after_exit(const std::filesystem::path& program,
                                                    const std::vector<std::string>& arguments) {
  // Everything the helper needs is made before the fork.
  const std::string path = program.string();
  std::vector<std::string> texts{path};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(fmt::format("no pipe for the restart ({})", errno_text(errno)));
  const pid_t child = fork();
  if (child < 0) {
    const int code = errno;
    close(ends[0]);
    close(ends[1]);
    return std::unexpected(fmt::format("the restart could not be prepared ({})", errno_text(code)));
  }
  if (child == 0) {
    close(ends[1]);
    wait_then_exec(ends[0], path.c_str(), argv.data());
  }
  close(ends[0]);
  // The write end stays open, unused, until this process ends.
  return {};
}

std::expected<void, std::string> install_program_update(std::string_view program_bytes,
                                                        const std::vector<std::string>& arguments) {
  auto program = running_program_path();
  if (!program) return std::unexpected(program.error());
  if (auto replaced = replace_program_file(*program, program_bytes); !replaced) return replaced;
  return restart_after_exit(*program, arguments);
}

}  // namespace elvast
