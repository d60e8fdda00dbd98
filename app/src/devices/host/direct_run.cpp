#include "devices/host/direct_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>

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
// How long the output of an ended run may still drain: a pipe whose write end
// a process outside the run holds (it may have been handed on) never closes.
constexpr std::chrono::milliseconds kDrainTime{2'000};

// Chunks on their way from the pipe readers to the run's thread. A reader
// waits while 32 chunks wait, so a program that floods its output is slowed
// to the pace at which the run hands it on.
class ChunkQueue {
 public:
  void push(std::string chunk) {
    std::unique_lock guard(mutex_);
    room_.wait(guard, [&] { return closed_ || chunks_.size() < kQueuedChunks; });
    if (!closed_) chunks_.push_back(std::move(chunk));
  }
  // Later chunks are dropped and no reader waits for room any more.
  void close() {
    std::lock_guard guard(mutex_);
    closed_ = true;
    room_.notify_all();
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
  bool closed_ = false;
};

struct SharedCapture {
  std::mutex mutex;
  DirectRunCapture capture;
  std::atomic<int> open_readers{2};
};

// Reads until the pipe ends, or until `give_up` becomes readable (its write
// end closes) because the run stops waiting for the rest.
void read_direct_run_pipe(UniqueFd pipe, SharedCapture& shared, ChunkQueue& queue, int give_up) {
  std::array<char, kReadSize> buffer{};
  while (true) {
    pollfd watched[2] = {{pipe.get(), POLLIN, 0}, {give_up, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) break;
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

// Hands on at most `limit` waiting chunks; true when it handed on any. The
// limit lets the run look at cancel and the time limit between batches even
// while a program prints without pause.
bool hand_on_waiting_chunks(ChunkQueue& queue, const DirectOutputSink& on_output,
                            std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  std::size_t handed = 0;
  for (; handed < limit; ++handed) {
    auto chunk = queue.try_pop();
    if (!chunk) break;
    on_output(to_valid_utf8(*chunk));
  }
  return handed > 0;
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
  command.limits = kDirectRunLimits;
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
  auto give_up = make_pipe();
  if (!give_up) return std::unexpected(api_error(503, fmt::format("{} could not be started ({}).", spec.label, give_up.error())));
  std::thread output_reader(read_direct_run_pipe, process->take_standard_output(), std::ref(shared), std::ref(queue),
                            give_up->read_end.get());
  std::thread error_reader(read_direct_run_pipe, process->take_standard_error(), std::ref(shared), std::ref(queue),
                           give_up->read_end.get());

  DirectRunResult result;
  while (true) {
    const bool handed = hand_on_waiting_chunks(queue, on_output, kQueuedChunks);
    if (auto ended = process->exit_code_if_ended()) {
      result.exit_code = *ended;
      break;
    }
    if (cancel || clock.now() - started > spec.time_limit) {
      result.canceled = cancel;
      result.timed_out = !result.canceled;
      break;
    }
    if (!handed) clock.sleep_for(kPollInterval);
  }
  // Whatever the program left running, in its group or out of it, ends with
  // the run.
  process->stop();
  // A reader blocked on a full queue must still reach its pipe's end, so the
  // queue is emptied until both readers are done, for a bounded time.
  const auto drain_until = clock.now() + kDrainTime;
  while (shared.open_readers > 0 && clock.now() < drain_until) {
    if (!hand_on_waiting_chunks(queue, on_output)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  give_up->write_end.reset();
  queue.close();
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
