#include "platform/job_keeper.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace elvast {
namespace {

// The layout of the records that getdents64 fills in (the kernel's ABI).
struct DirectoryRecord {
  unsigned long long inode;
  long long offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

bool write_int(int fd, int value) {
  const char* bytes = reinterpret_cast<const char*>(&value);
  for (;;) {
    ssize_t written = ::write(fd, bytes, sizeof value);
    if (written == static_cast<ssize_t>(sizeof value)) return true;
    if (written < 0 && errno == EINTR) continue;
    return false;
  }
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Parses a decimal number from `text`; -1 when it is not one.
long parse_number(const char* text, const char* end) {
  if (text == end) return -1;
  long value = 0;
  for (; text != end; ++text) {
    if (*text < '0' || *text > '9') return -1;
    value = value * 10 + (*text - '0');
  }
  return value;
}

// The parent of process `name` (a /proc entry), or -1 when it cannot be read.
// The command name in the stat line is at most 15 bytes and may hold any byte,
// ')' included, so the name ends at the last ')' within reach of its start.
long parent_of(const char* name) {
  char path[64] = "/proc/";
  std::size_t at = 6;
  for (const char* c = name; *c != '\0' && at < sizeof path - 6; ++c) path[at++] = *c;
  for (const char* c = "/stat"; *c != '\0'; ++c) path[at++] = *c;
  path[at] = '\0';
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[128];
  ssize_t count = ::read(fd, text, sizeof text);
  ::close(fd);
  if (count <= 0) return -1;
  const char* close_paren = nullptr;
  for (ssize_t i = 0; i < count && i < 48; ++i) {
    if (text[i] == ')') close_paren = text + i;
  }
  if (close_paren == nullptr) return -1;
  const char* field = close_paren + 4;  // ") S " then the parent's id
  const char* end = field;
  while (end < text + count && *end != ' ') ++end;
  if (end >= text + count) return -1;
  return parse_number(field, end);
}

// Calls `visit` with the id and /proc name of every process but this one,
// until it answers false. Allocates nothing.
template <typename Visit>
void for_each_process(pid_t self, Visit visit) {
  int folder = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  alignas(8) char records[8192];
  for (;;) {
    long count = ::syscall(SYS_getdents64, folder, records, sizeof records);
    if (count <= 0) break;
    for (long at = 0; at < count;) {
      const auto* record = reinterpret_cast<const DirectoryRecord*>(records + at);
      at += record->length;
      const char* name = record->name;
      const char* end = name;
      while (*end != '\0') ++end;
      long pid = parse_number(name, end);
      if (pid <= 0 || pid == self) continue;
      if (!visit(pid, name)) {
        ::close(folder);
        return;
      }
    }
  }
  ::close(folder);
}

// Sends SIGKILL to every child of this process that the /proc scan finds;
// gives how many were sent.
int kill_children_found_by_scan(pid_t self) {
  int killed = 0;
  for_each_process(self, [&](long pid, const char* name) {
    if (parent_of(name) == self && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++killed;
    return true;
  });
  return killed;
}

// Writes the decimal digits of `number` and a terminating zero into `text`.
void write_number(long number, char (&text)[24]) {
  char digits[24];
  std::size_t length = 0;
  do {
    digits[length++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0 && length < sizeof digits - 1);
  std::size_t at = 0;
  while (length > 0) text[at++] = digits[--length];
  text[at] = '\0';
}

// Sends SIGKILL to every child of this process and gives how many were sent,
// or -1 when the kernel keeps no list of a process's children. Only this
// process reaps its children, so none that the list names can have been
// reaped, and its id given to another, before the kill.
int kill_children_listed(pid_t self) {
  char path[64] = "/proc/self/task/";
  std::size_t at = 16;
  char digits[24];
  write_number(self, digits);
  for (const char* c = digits; *c != '\0'; ++c) path[at++] = *c;
  for (const char* c = "/children"; *c != '\0'; ++c) path[at++] = *c;
  path[at] = '\0';
  int file = ::open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return -1;
  int killed = 0;
  long pid = 0;
  char text[4096];
  for (;;) {
    ssize_t count = ::read(file, text, sizeof text);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    // Ids are separated by spaces and may be cut between two reads.
    for (ssize_t i = 0; i < count; ++i) {
      if (text[i] >= '0' && text[i] <= '9') {
        pid = pid * 10 + (text[i] - '0');
        continue;
      }
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++killed;
      pid = 0;
    }
  }
  if (pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++killed;
  ::close(file);
  return killed;
}

int kill_every_child(pid_t self) {
  int killed = kill_children_listed(self);
  return killed >= 0 ? killed : kill_children_found_by_scan(self);
}

// Whether process `pid` lies below this one: its parent, its parent's parent
// and so on lead here. A chain that cannot be read to its end (an ancestor
// ended meanwhile) does not, and is looked at again in the next sweep.
bool lies_below(long pid, pid_t self) {
  // No chain of processes is longer than the kernel's largest process id.
  for (long steps = 0; steps < (1l << 22); ++steps) {
    char name[24];
    write_number(pid, name);
    const long parent = parent_of(name);
    if (parent == self) return true;
    if (parent <= 1) return false;
    pid = parent;
  }
  return false;
}

// Sends SIGKILL to every process below this one, in one sweep of /proc. Its
// children alone would end one layer of the job's tree a turn, while the
// layers below fork on into the room the kills make: a fork bomb held only
// by its account's count of processes took a minute to end. Each process is
// first pinned by a pidfd and only then found to lie below, so an id that
// passed to a process outside the job meanwhile is never signalled. Where
// the kernel has no pidfds, the children alone are ended, turn by turn.
void kill_everything_below(pid_t self) {
  for_each_process(self, [&](long pid, const char*) {
    if (!lies_below(pid, self)) return true;
    const int pinned = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pinned < 0) return errno != ENOSYS;
    if (lies_below(pid, self)) ::syscall(SYS_pidfd_send_signal, pinned, SIGKILL, nullptr, 0);
    ::close(pinned);
    return true;
  });
}

// Keeps 3 descriptors open (the two pipes and nothing else), closing the rest.
void close_all_but(int first, int second) {
  int low = first < second ? first : second;
  int high = first < second ? second : first;
  ::close_range(0, static_cast<unsigned>(low) - 1, 0);
  if (high > low + 1) ::close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
  ::close_range(static_cast<unsigned>(high) + 1, ~0u, 0);
}

struct Program {
  pid_t pid;
  int status_write;
  bool reported = false;

  void report(int code) {
    if (reported) return;
    reported = true;
    write_int(status_write, code);
  }
  // Reaps whatever has ended without waiting; true once nothing is left.
  bool reap_ended() {
    for (;;) {
      int status = 0;
      pid_t ended = ::waitpid(-1, &status, WNOHANG);
      if (ended > 0) {
        if (ended == pid) report(exit_code_of(status));
        continue;
      }
      if (ended < 0 && errno == EINTR) continue;
      return ended < 0 && errno == ECHILD;
    }
  }
};

// Kills the children, reaps them, and starts again: the children of a killed
// process come to this subreaper as it dies, so each turn finds the next
// layer, and the loop ends only when not one descendant is left. A turn
// waits for as many ends as it sent kills and then takes every other end
// already there, so that thousands of processes take a few turns, not one
// turn each.
[[noreturn]] void end_job(Program& program) {
  pid_t self = ::getpid();
  for (;;) {
    const int killed = kill_every_child(self);
    kill_everything_below(self);
    bool none_left = false;
    for (int waited = 0; waited < (killed > 0 ? killed : 1);) {
      int status = 0;
      pid_t ended = ::waitpid(-1, &status, 0);
      if (ended < 0 && errno == EINTR) continue;
      if (ended < 0) {
        none_left = true;
        break;
      }
      if (ended == program.pid) program.report(exit_code_of(status));
      ++waited;
    }
    if (none_left) break;
    for (;;) {
      int status = 0;
      pid_t ended = ::waitpid(-1, &status, WNOHANG);
      if (ended < 0 && errno == EINTR) continue;
      if (ended <= 0) break;
      if (ended == program.pid) program.report(exit_code_of(status));
    }
  }
  program.report(128 + SIGKILL);
  ::_exit(0);
}

}  // namespace

void run_job_keeper(const ChildLaunch& launch, KeeperPipes pipes) {
  restore_default_signals();
  if (::setpgid(0, 0) != 0) report_launch_failure(launch.error_pipe, LaunchStage::group, errno);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) report_launch_failure(launch.error_pipe, LaunchStage::group, errno);
  // A status the program no longer reads must not kill the keeper before it
  // has ended the job; a hang-up of this program's terminal is not a stop.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  sigset_t child_ended;
  ::sigemptyset(&child_ended);
  ::sigaddset(&child_ended, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child_ended, nullptr);

  const pid_t self = ::getpid();
  Program program{::fork(), pipes.status_write};
  if (program.pid < 0) report_launch_failure(launch.error_pipe, LaunchStage::start, errno);
  if (program.pid == 0) run_child_launch(launch, self);
  write_int(pipes.status_write, program.pid);
  // The program holds the error pipe until it execs; this copy must go so that
  // the starter sees it close. Everything else inherited from the starter goes
  // as well: another job's control pipe held here would hide that job's stop.
  close_all_but(pipes.control_read, pipes.status_write);
  int child_signals = ::signalfd(-1, &child_ended, SFD_CLOEXEC | SFD_NONBLOCK);

  if (child_signals < 0) end_job(program);
  for (;;) {
    if (program.reap_ended() && program.reported) ::_exit(0);
    pollfd watched[2] = {{pipes.control_read, POLLIN, 0}, {child_signals, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      end_job(program);
    }
    if (watched[0].revents != 0) end_job(program);
    signalfd_siginfo info;
    while (::read(child_signals, &info, sizeof info) > 0) {
    }
  }
}

}  // namespace elvast
