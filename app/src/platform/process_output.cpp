#include "platform/process_output.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace elvast {
namespace {

// One stream of the child while it is open: its descriptor and where its
// bytes go (or, for the input, what remains to be written).
struct OpenStream {
  UniqueFd fd;
  std::string* into = nullptr;
};

// Reads what is there; false once the stream reached its end.
std::expected<bool, std::string> drain(OpenStream& stream) {
  char buffer[65536];
  auto count = stream.fd.read_some(buffer);
  if (!count) return std::unexpected(count.error());
  if (*count == 0) return false;
  stream.into->append(buffer, *count);
  return true;
}

// Writes as much as the pipe takes without blocking; false once all is
// written or the reader went away.
bool feed(const UniqueFd& fd, std::string_view& rest) {
  while (!rest.empty()) {
    ssize_t count = ::write(fd.get(), rest.data(), rest.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN;
    }
    rest.remove_prefix(static_cast<std::size_t>(count));
  }
  return false;
}

}  // namespace

std::expected<ProcessOutput, std::string> collect_streams(UniqueFd input_fd, std::string_view input, UniqueFd output,
                                                         UniqueFd error) {
  ProcessOutput result;
  if (input_fd.valid()) {
    ::fcntl(input_fd.get(), F_SETFL, ::fcntl(input_fd.get(), F_GETFL) | O_NONBLOCK);
    if (!feed(input_fd, input)) input_fd.reset();
  }
  OpenStream streams[2] = {{std::move(output), &result.output}, {std::move(error), &result.error}};
  for (;;) {
    pollfd fds[3];
    OpenStream* owners[3] = {};
    nfds_t count = 0;
    for (auto& stream : streams) {
      if (!stream.fd.valid()) continue;
      owners[count] = &stream;
      fds[count++] = {stream.fd.get(), POLLIN, 0};
    }
    const bool writing = input_fd.valid();
    if (writing) fds[count++] = {input_fd.get(), POLLOUT, 0};
    if (count == 0) break;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (owners[i] == nullptr) {
        if (!feed(input_fd, input)) input_fd.reset();
        continue;
      }
      auto more = drain(*owners[i]);
      if (!more) return std::unexpected(more.error());
      if (!*more) owners[i]->fd.reset();
    }
  }
  return result;
}

std::expected<ProcessOutput, std::string> run_to_end(JobProcess& process, std::string_view input) {
  auto result = collect_streams(process.take_standard_input(), input, process.take_standard_output(),
                                process.take_standard_error());
  if (!result) {
    process.stop();
    return result;
  }
  result->exit_code = process.wait_for_exit();
  return result;
}

}  // namespace elvast
