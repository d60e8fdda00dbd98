/*
 * Builds a classic BPF program that the kernel runs on each system call of the confined process,
 * and hands it over in one of two ways: installed directly by `install`, or as raw instructions in
 * a memory file by `as_file`. The constructor fixes the program once; both ways only read it.
 */
#include "platform/socket_filter.h"

#include <cerrno>
#include <cstddef>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace elvast {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kNativeArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kNativeArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "the confinement's system-call filter knows no other architecture"
#endif

// x86-64's x32 calls share the architecture word and set this bit instead.
constexpr std::uint32_t kX32Bit = 0x40000000u;

// Puts a 32-bit word of `seccomp_data` into the accumulator, which the jumps after it compare.
sock_filter load(std::uint32_t offset) { return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset); }
sock_filter give(std::uint32_t action) { return BPF_STMT(BPF_RET | BPF_K, action); }
// Jumps `if_true` or `if_false` instructions ahead.
sock_filter jump_equal(std::uint32_t value, std::uint8_t if_true, std::uint8_t if_false) {
  return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, if_true, if_false);
}
sock_filter jump_at_least(std::uint32_t value, std::uint8_t if_true, std::uint8_t if_false) {
  return BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, value, if_true, if_false);
}

}  // namespace

SocketFilter::SocketFilter() {
  const std::uint32_t refuse_with_eacces = SECCOMP_RET_ERRNO | EACCES;
  const std::uint32_t refuse_with_eperm = SECCOMP_RET_ERRNO | EPERM;
  // The architecture comes first because call numbers mean nothing without it. Jumps count from
  // the next instruction: a match on keyctl skips 2, over the other two keyring tests, and lands
  // on their shared refusal. Inserting a line therefore means recounting the jumps across it.
  code_ = {
      load(offsetof(seccomp_data, arch)),
      jump_equal(kNativeArchitecture, 1, 0),
      give(SECCOMP_RET_KILL_PROCESS),
      load(offsetof(seccomp_data, nr)),
      jump_at_least(kX32Bit, 0, 1),
      give(SECCOMP_RET_KILL_PROCESS),
      jump_equal(__NR_io_uring_setup, 0, 1),
      give(refuse_with_eperm),
      jump_equal(__NR_keyctl, 2, 0),
      jump_equal(__NR_add_key, 1, 0),
      jump_equal(__NR_request_key, 0, 1),
      give(refuse_with_eperm),
      jump_equal(__NR_socket, 1, 0),
      give(SECCOMP_RET_ALLOW),
      // The domain: the low half of the first argument on a little-endian
      // machine, and the kernel reads it as an int.
      load(offsetof(seccomp_data, args)),
      jump_equal(AF_UNIX, 0, 1),
      give(refuse_with_eacces),
      give(SECCOMP_RET_ALLOW),
  };
  // Points into the buffer of `code_`, so that vector must not change afterwards.
  program_.len = static_cast<unsigned short>(code_.size());
  program_.filter = code_.data();
}

bool SocketFilter::install() const {
  // Without this the kernel refuses a filter from an unprivileged process.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program_, 0, 0) == 0;
}

std::expected<UniqueFd, std::string> SocketFilter::as_file() const {
  UniqueFd file(::memfd_create("elvast-socket-filter", MFD_CLOEXEC));
  if (!file.valid()) return std::unexpected(system_error_text(errno));
  const std::string_view bytes(reinterpret_cast<const char*>(code_.data()), code_.size() * sizeof(sock_filter));
  if (auto written = file.write_all(bytes); !written) return std::unexpected(written.error());
  // Writing left the offset at the end; a reader of this descriptor would find nothing.
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return std::unexpected(system_error_text(errno));
  return file;
}

}  // namespace elvast
