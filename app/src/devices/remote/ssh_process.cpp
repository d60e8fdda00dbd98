#include "devices/remote/ssh_process.h"

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "core/text.h"
#include "core/try.h"
#include "platform/job_process.h"
#include "threads/named_thread.h"

namespace elvast::devices {
namespace {

// What the readers share with the polling thread; it outlives a timed-out
// call, whose readers are left to end when the killed program's pipes close.
struct Capture {
  std::string output;
  std::string error;
  std::atomic<bool> over_limit{false};
};

// Reads the pipe to its end, or until the next chunk would pass the limit,
// which sets the shared over-limit flag and drops that chunk.
void read_capped(const UniqueFd& pipe, std::string& into, std::uint64_t limit, std::atomic<bool>& over_limit) {
  std::array<char, 8192> chunk{};
  while (true) {
    auto read = pipe.read_some(chunk);
    if (!read || *read == 0) return;
    if (into.size() + *read > limit) {
      over_limit = true;
      return;
    }
    into.append(chunk.data(), *read);
  }
}

std::expected<std::thread, ApiError> start_reader(std::shared_ptr<Capture> capture, UniqueFd pipe, bool errors) {
  auto thread = start_joinable_thread(std::nullopt, [capture, pipe = std::make_shared<UniqueFd>(std::move(pipe)), errors] {
    if (errors) {
      read_capped(*pipe, capture->error, kSshErrorLimit, capture->over_limit);
    } else {
      read_capped(*pipe, capture->output, kSshOutputLimit, capture->over_limit);
    }
  });
  if (!thread) return std::unexpected(api_error(503, "The connection could not be watched (" + thread.error() + ")."));
  return std::move(*thread);
}

void feed_input(UniqueFd pipe, std::string_view input) {
  if (!pipe.valid()) return;
  // Nobody waits for the writer: a program that stops reading ends it with a
  // broken pipe, which is an error value, never a signal.
  auto write = [pipe = std::make_shared<UniqueFd>(std::move(pipe)), bytes = std::string(input)] {
    ignore_failure(pipe->write_all(bytes), "a program that stops reading ends the writer with a broken pipe");
  };
  ignore_failure(start_detached_thread(std::nullopt, std::move(write)),
                 "a program whose input cannot be written sees its input end");
}

void join_all(std::array<std::thread, 2>& readers) {
  for (auto& reader : readers) {
    if (reader.joinable()) reader.join();
  }
}

void detach_all(std::array<std::thread, 2>& readers) {
  for (auto& reader : readers) {
    if (reader.joinable()) reader.detach();
  }
}

ApiError too_large() { return api_error(413, "The remote response exceeds the transfer limit."); }

}  // namespace

std::expected<SshOutput, ApiError> run_ssh_process(PreparedCommand command, std::string_view input,
                                                   std::chrono::milliseconds time_limit, Clock& clock) {
  if (!input.empty()) command.standard_input = StreamMode::pipe;
  command.standard_output = StreamMode::pipe;
  command.standard_error = StreamMode::pipe;
  const auto deadline = clock.now() + time_limit;
  auto process = spawn_bounded_process(std::move(command), "OpenSSH");
  if (!process) return std::unexpected(std::move(process).error());

  feed_input(process->take_standard_input(), input);
  auto capture = std::make_shared<Capture>();
  std::array<std::thread, 2> readers;
  auto output_reader = start_reader(capture, process->take_standard_output(), false);
  if (!output_reader) return std::unexpected(std::move(output_reader).error());
  readers[0] = std::move(*output_reader);
  auto error_reader = start_reader(capture, process->take_standard_error(), true);
  if (!error_reader) {
    process->stop();
    join_all(readers);
    return std::unexpected(std::move(error_reader).error());
  }
  readers[1] = std::move(*error_reader);

  while (true) {
    if (capture->over_limit) {
      process->stop();
      join_all(readers);
      return std::unexpected(too_large());
    }
    if (auto exit_code = process->exit_code_if_ended()) {
      // Whatever the program left behind in its group goes with it, so both
      // pipes reach their end.
      process->stop();
      join_all(readers);
      if (capture->over_limit) return std::unexpected(too_large());
      return SshOutput{std::move(capture->output), to_valid_utf8(capture->error), *exit_code};
    }
    if (clock.now() >= deadline) {
      process->stop();
      detach_all(readers);
      return std::unexpected(api_error(504, "The remote computer did not answer in time."));
    }
    clock.sleep_for(kSshPollInterval);
  }
}

}  // namespace elvast::devices
