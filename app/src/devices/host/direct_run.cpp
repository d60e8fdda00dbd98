#include "devices/host/direct_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/text.h"
#include "devices/host/child_environment.h"
#include "platform/job_process.h"

extern char** environ;

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadSize = 8'192;
constexpr std::size_t kQueuedChunks = 32;
constexpr std::chrono::milliseconds kPollInterval{100};

// Chunks on their way from the pipe readers to the run's thread. A reader
// waits while 32 chunks wait, so a program that floods its output is slowed
// to the pace at which the run hands it on.
class ChunkQueue {
 public:
  void push(std::string chunk) {
    std::unique_lock guard(mutex_);
    room_.wait(guard, [&] { return chunks_.size() < kQueuedChunks; });
    chunks_.push_back(std::move(chunk));
  }
  std::optional<std::string> try_pop() {
    std::lock_guard guard(mutex_);
    if (chunks_.empty()) return std::nullopt;
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    room_.notify_all();
    return chunk;
  }

 private:
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<std::string> chunks_;
};

struct SharedCapture {
  std::mutex mutex;
  DirectRunCapture capture;
  std::atomic<int> open_readers{2};
};

void read_direct_run_pipe(UniqueFd pipe, SharedCapture& shared, ChunkQueue& queue) {
  std::array<char, kReadSize> buffer{};
  while (true) {
    auto read = pipe.read_some(buffer);
    if (!read || *read == 0) break;
    const std::string_view chunk(buffer.data(), *read);
    {
      std::lock_guard guard(shared.mutex);
      host_run_output_sink(shared.capture, chunk);
    }
    queue.push(std::string(chunk));
  }
  --shared.open_readers;
}

std::optional<int> create_log(const fs::path& log_path) {
  std::error_code ignored;
  fs::create_directories(log_path.parent_path(), ignored);
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  return fd;
}

bool write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void hand_on_waiting_chunks(ChunkQueue& queue, const DirectOutputSink& on_output) {
  while (auto chunk = queue.try_pop()) on_output(to_valid_utf8(*chunk));
}

PreparedCommand direct_command_of(const DirectRunSpec& spec) {
  PreparedCommand command;
  command.program = spec.program;
  command.arguments = spec.arguments;
  command.working_folder = spec.folder;
  command.environment = allowed_child_environment(environ);
  command.set_environment("ELVAST_DIRECT_RUN", "1");
  command.set_environment("TERM", "dumb");
  command.set_environment("NO_COLOR", "1");
  command.set_environment("CI", "1");
  command.standard_input = StreamMode::null;
  command.standard_output = StreamMode::pipe;
  command.standard_error = StreamMode::pipe;
  return command;
}

}  // namespace

void host_run_output_sink(DirectRunCapture& capture, std::string_view chunk) {
  capture.total += chunk.size();
  const std::size_t room = kDirectKeptBytes - std::min(capture.kept.size(), kDirectKeptBytes);
  if (chunk.size() > room) capture.truncated = true;
  capture.kept.append(chunk.substr(0, std::min(room, chunk.size())));
  if (!capture.log) return;
  const std::uint64_t log_room = kDirectLogBytes - std::min(capture.logged, kDirectLogBytes);
  const std::string_view logged = chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(log_room, chunk.size())));
  if (logged.empty()) return;
  if (write_whole(*capture.log, logged)) capture.logged += logged.size();
}

double tenths_of_seconds(std::chrono::milliseconds elapsed) {
  return std::round(static_cast<double>(elapsed.count()) / 100.0) / 10.0;
}

std::expected<DirectRunResult, ApiError> start_direct_run(const DirectRunSpec& spec, const std::atomic<bool>& cancel,
                                                          const fs::path& log_path, const DirectOutputSink& on_output,
                                                          Clock& clock) {
  struct stat attributes{};
  if (::stat(spec.folder.c_str(), &attributes) != 0 || !S_ISDIR(attributes.st_mode)) {
    return std::unexpected(api_error(409, "The folder for this run is missing."));
  }
  const auto started = clock.now();
  auto process = spawn_bounded_process(direct_command_of(spec), spec.label);
  if (!process) return std::unexpected(process.error());

  SharedCapture shared;
  shared.capture.log = create_log(log_path);
  ChunkQueue queue;
  std::thread output_reader(read_direct_run_pipe, process->take_standard_output(), std::ref(shared), std::ref(queue));
  std::thread error_reader(read_direct_run_pipe, process->take_standard_error(), std::ref(shared), std::ref(queue));

  DirectRunResult result;
  while (true) {
    hand_on_waiting_chunks(queue, on_output);
    if (auto ended = process->exit_code_if_ended()) {
      result.exit_code = *ended;
      break;
    }
    if (cancel || clock.now() - started > spec.time_limit) {
      result.canceled = cancel;
      result.timed_out = !result.canceled;
      break;
    }
    clock.sleep_for(kPollInterval);
  }
  // Whatever the program left running in its group ends with the run.
  process->stop();
  // A reader blocked on a full queue must still reach its pipe's end, so the
  // queue is emptied until both readers are done.
  while (shared.open_readers > 0) {
    hand_on_waiting_chunks(queue, on_output);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  output_reader.join();
  error_reader.join();
  hand_on_waiting_chunks(queue, on_output);

  std::lock_guard guard(shared.mutex);
  result.output = to_valid_utf8(shared.capture.kept);
  result.output_bytes = shared.capture.total;
  result.truncated = shared.capture.truncated;
  result.seconds = tenths_of_seconds(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started));
  if (shared.capture.log) ::close(*shared.capture.log);
  return result;
}

}  // namespace elvast::devices
