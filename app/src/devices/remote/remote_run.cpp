/*
 * Runs a command in a remote copy of a local folder and brings the result home. remote_run stages
 * a local snapshot, sends the staged copy as a tar stream, starts a script in its own session and
 * then polls two files in the work folder, one for the output and one for the exit status. When
 * the command ends, runs out of time or is canceled, the remote files are unpacked over the staged
 * copy, which is then swapped for the local folder. The remote work folder is removed only after
 * that swap, so an earlier failure leaves it in place.
 */
#include "devices/remote/remote_run.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/text.h"
#include "core/uuid.h"
#include "devices/remote/folder_transfer.h"
#include "devices/remote/returned_work.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Caps only the output in the returned JSON at 1 MiB; the output callback still receives every
// byte that is polled.
constexpr std::size_t kKeptOutput = 1 << 20;
// Separates the status from the output in a poll's answer. The status comes first and the first
// marker is the one used, so a command that prints the same text does no harm.
constexpr std::string_view kMarker = "--elvast--\n";
// The most output one poll brings; a poll that brought this much may have left more behind.
constexpr std::size_t kPollChunk = 65536;
// The status the start command ends with when the script could not be written.
constexpr int kScriptNotWritten = 97;

std::string first_line(std::string_view text) {
  const auto end = text.find('\n');
  std::string line(text.substr(0, end));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string tar_failure_detail(const SshOutput& output) {
  const std::string line = first_line(output.standard_error);
  return line.empty() ? "tar failed" : line;
}

// Takes the whole text or nothing: "143" gives 143, while "143x", an empty text or a number too
// large for T gives none. from_chars accepts no leading plus sign, so one is removed first.
template <class T>
std::optional<T> read_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Gives seconds with one decimal: 12345 ms becomes 123.45, rounds to 123 and comes out as 12.3.
double elapsed_tenths(milliseconds elapsed) { return std::round(static_cast<double>(elapsed.count()) / 100.0) / 10.0; }

}  // namespace

// The command runs in a subshell, so an exit inside it still lets the last line record its status.
// It stands on lines of its own so that a trailing shell comment cannot swallow the closing
// parenthesis. The status file is written last, because its presence is what tells a poll that the
// command has ended. The double quotes let the remote shell expand $HOME in the work folder.
std::string remote_run_script(std::string_view work_folder, std::string_view command) {
  return fmt::format(
      "#!/bin/sh\n# Written by Elvast for one run; removed with the folder.\ncd \"{0}\" || exit 125\n(\n{1}\n) > "
      "\"{0}/.elvast-run.out\" 2>&1\necho $? > \"{0}/.elvast-run.done\"\n",
      work_folder, command);
}

std::expected<RemotePoll, ApiError> poll_remote_run(RemoteShell& target, std::string_view work_folder,
                                                    std::optional<std::uint32_t> process_id, std::uint64_t received) {
  if (!process_id) return std::unexpected(api_error(409, "The remote run has no process identifier."));
  // kill -0 sends no signal and only asks whether the process exists. tail counts bytes from 1,
  // hence the added one: with 0 bytes received it starts at +1, the whole file, and after 65536 it
  // starts at +65537.
  const std::string command = fmt::format(
      "if [ -f \"{0}/.elvast-run.done\" ]; then cat \"{0}/.elvast-run.done\"; elif kill -0 {1} 2>/dev/null; then echo "
      "running; else echo 125; fi; echo '--elvast--'; tail -c +{2} \"{0}/.elvast-run.out\" 2>/dev/null | head -c {3}",
      work_folder, *process_id, received + 1, kPollChunk);
  auto answer = target.run_command(command, "", seconds(60));
  if (!answer) return std::unexpected(answer.error());
  const std::string& out = answer->standard_output;
  const auto marker = out.find(kMarker);
  if (marker == std::string::npos) {
    return std::unexpected(api_error(503, "The computer answered unexpectedly while the run was watched."));
  }
  const std::string status = trim_unicode(to_valid_utf8(std::string_view(out).substr(0, marker)));
  RemotePoll poll;
  poll.output = out.substr(marker + kMarker.size());
  if (status != "running") {
    poll.ended = true;
    poll.exit_status = read_decimal<std::int32_t>(status).value_or(-1);
  }
  return poll;
}

std::expected<void, ApiError> stop_remote_run(RemoteShell& target, std::uint32_t process_id) {
  // The minus sign before the number addresses a process group. The run was started under setsid,
  // so its process identifier is also its group's, and the signals reach the command's children
  // too. The group has one second to finish after TERM before KILL follows.
  auto answer = target.run_command(
      fmt::format("kill -TERM -- -{0} 2>/dev/null; sleep 1; kill -KILL -- -{0} 2>/dev/null; true", process_id), "",
      seconds(30));
  if (!answer) return std::unexpected(answer.error());
  return {};
}

std::expected<void, ApiError> remove_remote_work_folder(RemoteShell& target, std::string_view work_folder) {
  // Compares the unexpanded text, since $HOME is only resolved by the remote shell; an absolute
  // path to the same folder is refused.
  if (!work_folder.starts_with("$HOME/.elvast/work/")) {
    return std::unexpected(api_error(500, "Refusing to remove an unexpected remote folder."));
  }
  auto answer = target.run_command(fmt::format("rm -rf \"{}\"", work_folder), "", seconds(60));
  if (!answer) return std::unexpected(answer.error());
  return {};
}

std::expected<Json, ApiError> remote_run(RemoteShell& target, const fs::path& folder, std::string_view command,
                                         milliseconds time_limit, const std::atomic<bool>& cancel,
                                         const RunOutput& output, Clock& clock) {
  auto staged = stage_returned_work(folder);
  if (!staged) return std::unexpected(staged.error());
  const std::string work = fmt::format("$HOME/{}/{}", ".elvast/work", new_uuid_simple());
  // Packs the staged copy and not the local folder, so edits made there in the meantime are not
  // sent.
  auto archive = pack_folder_tar(staged->result_folder);
  if (!archive) return std::unexpected(archive.error());

  auto uploaded = target.run_command(fmt::format("mkdir -p \"{0}\" && tar -C \"{0}\" -xf -", work), archive->bytes,
                                     seconds(600));
  if (!uploaded) return std::unexpected(uploaded.error());
  if (uploaded->exit_code != 0) {
    return std::unexpected(api_error(
        503, fmt::format("The folder could not be placed on the computer ({}).", tar_failure_detail(*uploaded))));
  }
  output(fmt::format("[elvast] {} files placed on {} in {}\n", archive->files, target.target_label(), work));

  // The script is written and started over one connection: each connection
  // is a whole key exchange and login, which a busy computer takes seconds over.
  const auto limit_seconds = std::max<std::int64_t>(1, std::chrono::duration_cast<seconds>(time_limit).count());
  // Standard input carries the script, which cat stores. The limit is in whole seconds and at
  // least 1, because timeout takes 0 as no limit: 500 ms becomes 1 and 2500 ms becomes 2. The
  // run's own streams go to /dev/null so that it does not hold the connection open, and the
  // process identifier is all that is printed.
  auto started = target.run_command(
      fmt::format("cat > \"{0}/.elvast-run.sh\" || exit {2}; cd \"{0}\" && (setsid timeout -s TERM -k 5 {1} sh "
                  "\"{0}/.elvast-run.sh\" </dev/null >/dev/null 2>&1 & echo $!)",
                  work, limit_seconds, kScriptNotWritten),
      remote_run_script(work, command), seconds(60));
  if (!started) return std::unexpected(started.error());
  if (started->exit_code == kScriptNotWritten) {
    return std::unexpected(api_error(503, "The run script could not be written on the computer."));
  }
  const auto process_id = read_decimal<std::uint32_t>(trim_unicode(to_valid_utf8(started->standard_output)));
  if (started->exit_code != 0 || !process_id) {
    return std::unexpected(api_error(503, "The run could not be started on the computer."));
  }

  const auto watching = clock.now();
  std::uint64_t received = 0;
  std::string kept;
  bool canceled = false;
  bool timed_out = false;
  std::optional<int> exit_code;
  // received counts every byte because it is the offset for the next poll, while kept stops at its
  // cap: with 1000000 bytes kept, a chunk of 65536 adds only 48576.
  const auto take = [&](const RemotePoll& poll) {
    if (poll.output.empty()) return;
    output(poll.output);
    kept.append(poll.output.substr(0, kKeptOutput - std::min(kKeptOutput, kept.size())));
    received += poll.output.size();
  };
  while (true) {
    if (cancel || clock.now() - watching > time_limit) {
      // Cancellation wins when both conditions hold. exit_code stays unset on this path and
      // becomes null in the result.
      canceled = cancel;
      timed_out = !canceled;
      if (auto stopped = stop_remote_run(target, *process_id); !stopped) return std::unexpected(stopped.error());
      break;
    }
    auto poll = poll_remote_run(target, work, process_id, received);
    if (!poll) return std::unexpected(poll.error());
    take(*poll);
    if (poll->ended) {
      // The status is read before the output, so an ended poll holds all of
      // it unless its chunk was full.
      for (std::size_t chunk = poll->output.size(); chunk == kPollChunk;) {
        auto rest = poll_remote_run(target, work, process_id, received);
        if (!rest) return std::unexpected(rest.error());
        take(*rest);
        chunk = rest->output.size();
      }
      // The first ended poll supplies the status; the polls after it only fetch remaining output,
      // until a chunk comes back shorter than 65536 bytes.
      exit_code = poll->exit_status;
      break;
    }
    clock.sleep_for(kRemotePollInterval);
  }
  // Taken before the files are fetched, so the reported seconds leave out the transfer back.
  const auto elapsed = std::chrono::duration_cast<milliseconds>(clock.now() - watching);

  const auto not_replaced = [&](const ApiError& inner) {
    return std::unexpected(not_replaced_error(inner, staged->result_folder));
  };
  // Also reached after a timeout or cancellation, so partial work comes back too. The exclusion
  // keeps the script, output and status files out of the local folder.
  auto returned = target.run_command(fmt::format("cd \"{}\" && tar -cf - --exclude='./.elvast-run.*' .", work), "",
                                     seconds(600));
  if (!returned) return not_replaced(returned.error());
  if (returned->exit_code != 0) {
    return not_replaced(api_error(
        503, fmt::format("The folder could not be read back from the computer ({}).", tar_failure_detail(*returned))));
  }
  // Listed before unpacking, because the returned files land in the same folder. A path that was
  // sent but did not return was deleted by the run: with a, b and c sent and a, c and d returned,
  // b is removed here.
  auto sent_files = list_folder_files(staged->result_folder);
  if (!sent_files) return not_replaced(sent_files.error());
  auto written = receive_remote_archive(staged->result_folder, returned->standard_output);
  if (!written) return not_replaced(written.error());
  std::uint64_t removed = 0;
  for (const auto& path : *sent_files) {
    if (written->contains(path)) continue;
    std::error_code error;
    if (fs::remove(staged->result_folder / path, error) && !error) ++removed;
  }
  auto before = replace_local_folder(*staged);
  // These errors already say that local work was not replaced, so they are passed on without
  // not_replaced.
  if (!before) return std::unexpected(before.error());
  output(fmt::format("[elvast] {} files brought back, {} removed here\n", written->size(), removed));
  if (auto cleaned = remove_remote_work_folder(target, work); !cleaned) return std::unexpected(cleaned.error());

  const double tenths = elapsed_tenths(elapsed);
  return Json{{"exitCode", exit_code ? Json(*exit_code) : Json()},
              {"output", to_valid_utf8(kept)},
              {"outputBytes", received},
              {"truncated", kept.size() >= kKeptOutput},
              {"timedOut", timed_out},
              {"canceled", canceled},
              {"seconds", std::isfinite(tenths) ? Json(tenths) : Json()},
              {"filesSent", archive->files},
              {"filesBack", written->size()},
              {"removedHere", removed},
              {"recoveryFolder", before->string()}};
}

}  // namespace elvast::devices
