/*
 * Runs one shell command on a copy of a local folder inside a sandbox and then puts the result in
 * the folder's place. run_in_sandbox stages a copy, send_files writes it to a fresh work folder in
 * the guest, run_command starts a script in a terminal session and polls the files it writes, and
 * bring_back mirrors the work folder into the staged copy. Only then is replace_local_folder
 * called, so an error in an earlier phase returns without it. The run lock and the run session
 * belong to the channel: commands on one channel run one after another, while sending and bringing
 * back happen outside that lock.
 */
#include "devices/protocol/sandbox_run.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/store_failures.h"
#include "core/text.h"
#include "core/try.h"
#include "core/uuid.h"
#include "devices/protocol/guest_channel.h"
#include "devices/protocol/sandbox_files.h"
#include "devices/protocol/terminal_sessions.h"
#include "devices/remote/folder_transfer.h"
#include "devices/remote/returned_work.h"
#include "devices/runtime/guest_errors.h"
#include "devices/runtime/runtime_json.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Exactly 2,000 files pass; with 2,001 the run is refused before anything is made in the guest.
constexpr std::size_t kFilesSent = 2'000;
constexpr std::size_t kFileSent = 131'072;
constexpr std::uint64_t kAllSent = 64ull << 20;
constexpr std::size_t kScriptBody = 65'536;
// Sleep between two looks at the status file, so a finished command is noticed about a quarter of
// a second late at worst, plus the time of the requests.
constexpr milliseconds kPollRound{250};
// Counts files and folders together, unlike the limit on files sent.
constexpr std::size_t kEntriesBack = 2'000;
constexpr std::uint64_t kFileBack = 8ull << 20;
constexpr std::uint64_t kAllBack = 64ull << 20;
// Bytes asked for in one read, both when following the output and when fetching files back.
constexpr std::uint64_t kPiece = 65'536;

using Outcome = std::expected<Json, ApiError>;

// A missing key and a value of another type both give the empty string, so callers need no
// separate check.
std::string text_of(const Json& answer, std::string_view key) {
  const auto found = answer.find(key);
  return found != answer.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Zero stands for a missing key, a negative number and a value that is not an integer.
std::uint64_t number_of(const Json& answer, std::string_view key) {
  const auto found = answer.find(key);
  return found != answer.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

// Makes each folder along the path, outermost first: "work/ab/src" asks for "work", "work/ab" and
// "work/ab/src". The caller keeps one set for the whole transfer, so a folder shared by many files
// costs one request.
std::expected<void, ApiError> make_parent_folders(SandboxChannel& channel, std::string_view path,
                                                  std::set<std::string>& made) {
  std::string prefix;
  std::size_t start = 0;
  while (start < path.size()) {
    const auto slash = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, slash - start);
    start = slash + 1;
    // A doubled or leading slash gives an empty segment, which must not become a folder name.
    if (segment.empty()) continue;
    prefix += prefix.empty() ? std::string(segment) : "/" + std::string(segment);
    if (!made.insert(prefix).second) continue;
    auto mkdir = sandbox_mkdir(channel, prefix);
    // A 409 is passed over, because "work" is shared by all runs and is usually there from an
    // earlier one.
    if (!mkdir && mkdir.error().status != 409) return std::unexpected(mkdir.error());
  }
  return {};
}

// Binary mode keeps line endings and zero bytes as they are. The whole file is held in memory, and
// the caller checks its size afterwards.
std::expected<std::string, ApiError> read_local(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(file_failure("the file could not be opened"));
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Phase 1: the working copy's files go into a fresh work folder in the guest.
std::expected<std::size_t, ApiError> send_files(SandboxChannel& channel, const fs::path& result,
                                                const std::string& work) {
  auto files = list_folder_files(result);
  if (!files) return std::unexpected(files.error());
  if (files->size() > kFilesSent) {
    return std::unexpected(api_error(413, fmt::format("The folder has {} files; a sandbox run transfers up to {}. Move "
                                                      "build output aside first.",
                                                      files->size(), kFilesSent)));
  }
  std::set<std::string> made;
  // The work folder is made even when there are no files to send; without it the script's cd would
  // fail and the command would exit with 125.
  if (auto folders = make_parent_folders(channel, work, made); !folders) return std::unexpected(folders.error());
  std::uint64_t total = 0;
  for (const auto& path : *files) {
    auto bytes = read_local(result / path);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() > kFileSent) {
      return std::unexpected(api_error(413, fmt::format("{} is {} KiB; this release moves files of up to {} KiB into a "
                                                        "sandbox.",
                                                        path, bytes->size() / 1024, kFileSent / 1024)));
    }
    total += bytes->size();
    if (total > kAllSent) return std::unexpected(api_error(413, "The folder is larger than a sandbox run transfers (64 MiB)."));
    // A path without a slash lies directly in the work folder, which was made above.
    if (const auto slash = path.rfind('/'); slash != std::string::npos) {
      if (auto folders = make_parent_folders(channel, work + "/" + path.substr(0, slash), made); !folders) {
        return std::unexpected(folders.error());
      }
    }
    // Checked for each file, so a sandbox that stops midway ends the transfer with its closing
    // reason before more bytes are sent.
    if (auto alive = channel_alive(channel); !alive) return std::unexpected(alive.error());
    auto written = send_sandbox_path_command(channel, "WRITE", work + "/" + path, {std::to_string(bytes->size())}, *bytes);
    if (!written) return std::unexpected(written.error());
  }
  return files->size();
}

// Whether the sandbox's layer has no page left; a guest that does not know
// its file system (the test-mode guest) is never full.
bool layer_is_full(SandboxChannel& channel) {
  constexpr std::int64_t kPage = 4'096;
  auto info = channel.request("INFO", {}, {});
  if (!info) return false;
  const Json report = guest_report_json(info->payload);
  // Both values must speak for it: a total of zero means the size is unknown, and with a known
  // total 4,095 free bytes count as full while 4,096 do not.
  return report["filesystemBytes"].get<std::int64_t>() > 0 && report["filesystemFreeBytes"].get<std::int64_t>() < kPage;
}

// Gives the session that commands are typed into, reusing the last one while it is live. The mutex
// stays held while a new one is opened, so two callers cannot both open a session and overwrite
// each other's id.
std::expected<std::shared_ptr<TerminalSession>, ApiError> run_session(GuestChannel& channel) {
  std::lock_guard guard(channel.run_session_mutex);
  // After a cancel or time-out the remembered session has been closed, so the next run falls
  // through and opens a new one.
  if (channel.run_session) {
    auto found = find_terminal_session(channel, *channel.run_session);
    if (found && (*found)->snapshot().live) return found;
  }
  auto opened = open_terminal_session(channel, "run-" + new_uuid_simple(), 200, 50);
  if (!opened) return opened;
  channel.run_session = (*opened)->id;
  return opened;
}

// Phase 2: the command runs in the run session and is watched through the
// files its script writes.
Outcome run_command(GuestChannel& channel, const std::string& work, std::string_view command, milliseconds time_limit,
                    const std::atomic<bool>& cancel, const RunOutput& output) {
  // If the work folder cannot be entered, the body exits with 125 before the command is reached.
  // The size check below covers this whole body, the cd line included.
  const std::string body = fmt::format("cd \"$HOME/{}\" || exit 125\n{}", work, command);
  if (trim_unicode(command).empty() || body.size() > kScriptBody) {
    return std::unexpected(api_error(400, fmt::format("Provide one command of up to {} KiB.", kScriptBody / 1024)));
  }
  // Held until the command's result is complete, since all runs share one shell session. The clock
  // starts further down, so waiting here for another run does not use up the time limit.
  std::lock_guard run(channel.run_lock);
  if (auto alive = channel_alive(channel); !alive) return std::unexpected(alive.error());
  const std::string base = ".elvast/run-" + new_uuid_simple().substr(0, 8);
  if (auto made = sandbox_mkdir(channel, ".elvast"); !made && made.error().status != 409) {
    return std::unexpected(made.error());
  }
  // The parentheses run the body in a subshell, so an "exit 3" in the command leaves only that
  // subshell and the last line still writes "3" to the status file. The shell creates that file
  // before echo fills it, so the loop below may briefly find it empty.
  const std::string script = fmt::format(
      "#!/bin/sh\n# Written by Elvast for one command; removed when it finishes.\ncd \"$HOME\"\n(\n{}\n) > "
      "\"$HOME/{}.out\" 2>&1\necho $? > \"$HOME/{}.done\"\n",
      body, base, base);
  if (auto written = sandbox_write_file(channel, base + ".sh", script); !written) return std::unexpected(written.error());
  auto session = run_session(channel);
  if (!session) return std::unexpected(session.error());
  const auto started = std::chrono::steady_clock::now();
  // Only this short line passes through the terminal; the command itself travels in the script
  // file, which therefore has to be written first. The script runs in its own sh, so its cd does
  // not move the session's shell.
  if (auto typed = write_terminal_input(channel, (*session)->id, fmt::format("sh \"$HOME/{}.sh\"\n", base)); !typed) {
    return std::unexpected(typed.error());
  }
  std::optional<std::int64_t> exit_code;
  bool canceled = false;
  bool timed_out = false;
  bool full = false;
  std::uint64_t streamed = 0;
  // Each round looks for the status first and fetches output only while there is none. What the
  // command printed last is picked up after the loop.
  while (!exit_code) {
    if (cancel || std::chrono::steady_clock::now() - started > time_limit) {
      // A cancel wins when both conditions hold, so at most one of the two flags is set.
      canceled = cancel;
      timed_out = !canceled;
      // Closing the session is what stops the command. The outcome is still a result and not an
      // error, so the caller goes on to bring back whatever the command had written.
      if (auto closed = close_terminal_session(channel, (*session)->id); !closed) return std::unexpected(closed.error());
      break;
    }
    std::this_thread::sleep_for(kPollRound);
    auto done = sandbox_read_file(channel, base + ".done", 0, 64);
    if (done) {
      const std::string status = trim_unicode(text_of(*done, "text"));
      if (auto code = reply_number(status)) {
        exit_code = static_cast<std::int64_t>(*code);
      } else if (status.starts_with('-') && reply_number(status.substr(1))) {
        // reply_number yields unsigned values, so the minus sign is taken off first and put back
        // afterwards.
        exit_code = -static_cast<std::int64_t>(*reply_number(status.substr(1)));
      } else if (layer_is_full(channel)) {
        // The script made the status file but had no room to write the
        // status into it, so no status will ever come.
        full = true;
        break;
      }
      // Reached with a status, which ends the loop, or with a status file not yet filled, which is
      // read again after the next sleep.
      continue;
    }
    // A 404 means the script has not reached its last line; any other error ends the run.
    if (done.error().status != 404) return std::unexpected(done.error());
    if (channel.closed() || channel.failure()) {
      return std::unexpected(api_error(409, channel.closed_reason().value_or("This sandbox stopped while the command ran.")));
    }
    // A failed read is passed over, as the output file may not exist yet; the next round asks
    // again from the same offset.
    if (auto piece = sandbox_read_file(channel, base + ".out", streamed, kPiece)) {
      const std::string text = text_of(*piece, "text");
      if (!text.empty()) {
        output(text);
        // Advances by the byte count in the reply and not by the text's length, because the next
        // read's offset counts bytes of the file.
        streamed += number_of(*piece, "chunkBytes");
      }
    }
  }
  // These values stand when the output file cannot be read, for example when the run was canceled
  // before the script created it.
  Json result = {{"output", ""}, {"outputBytes", 0}, {"truncated", false}};
  // Reads from the start again, so the result holds at most the first 65,536 bytes whatever was
  // streamed before. Output that is incomplete or binary is marked truncated.
  if (auto all = sandbox_read_file(channel, base + ".out", 0, kPiece)) {
    const std::string text = text_of(*all, "text");
    const bool complete = all->value("complete", false);
    result = {{"output", text}, {"outputBytes", number_of(*all, "bytes")},
              {"truncated", !complete || all->value("binary", false)}};
    // A command that ended before any piece was fetched has its output shown here in one go.
    if (streamed == 0) {
      output(text);
    } else if (streamed < text.size() && is_valid_utf8(std::string_view(text).substr(streamed))) {
      // Shows only what was not streamed yet: with 40 bytes streamed and 100 in the text, the last
      // 60. The check before it keeps back a remainder that would start in the middle of a
      // character.
      output(std::string_view(text).substr(streamed));
    }
  }
  for (const char* suffix : {".sh", ".out", ".done"}) {
    ignore_failure(sandbox_remove(channel, base + suffix),
                   "a helper file left in the guest is overwritten by the next run");
  }
  // Reported only now, so that the helper files are removed from the full layer first.
  if (full) return std::unexpected(sandbox_file_error_message("nospace"));
  const auto elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
  // Rounds to tenths of a second: 1,234 ms becomes 12.34, then 12, then 1.2.
  const double tenths = std::round(static_cast<double>(elapsed.count()) / 100.0) / 10.0;
  // Null when the loop ended by cancel or time-out, since no status was read.
  result["exitCode"] = exit_code ? Json(*exit_code) : Json();
  result["timedOut"] = timed_out;
  result["canceled"] = canceled;
  result["seconds"] = std::isfinite(tenths) ? Json(tenths) : Json();
  return result;
}

// What bring_back did to the staged copy: files written into it, and files deleted from it because
// the guest no longer had them.
struct Returned {
  std::size_t files = 0;
  std::size_t removed = 0;
};

// Fetches a file piece by piece, using the bytes gathered so far as the next offset. A file of
// 150,000 bytes takes three reads, of 65,536, 65,536 and 18,928 bytes.
std::expected<std::string, ApiError> read_back(SandboxChannel& channel, const std::string& guest_path) {
  std::string bytes;
  std::uint64_t size = 0;
  do {
    if (auto alive = channel_alive(channel); !alive) return std::unexpected(alive.error());
    auto reply = send_sandbox_path_command(channel, "READ", guest_path, {std::to_string(bytes.size()), std::to_string(kPiece)});
    if (!reply) return std::unexpected(reply.error());
    size = reply_number(reply->fields.empty() ? "" : reply->fields[0]).value_or(0);
    // Tested on the size the guest reports, before the piece is added, so a file that is too large
    // is refused at its first reply.
    if (size > kFileBack) {
      return std::unexpected(api_error(413, fmt::format("{} is larger than a sandbox run brings back ({} MiB).",
                                                        guest_path, kFileBack >> 20)));
    }
    // A file that became shorter during the reads gives an empty piece; without this exit the loop
    // would ask for the same offset forever.
    if (reply->payload.empty()) break;
    bytes += reply->payload;
    if (size == 0) break;
  } while (bytes.size() < size);
  return bytes;
}

// Phase 3: the work folder comes back into the working copy.
std::expected<Returned, ApiError> bring_back(SandboxChannel& channel, const fs::path& result, const std::string& work) {
  // Listed before anything is written, because comparing this list with what comes back shows
  // which files the command deleted.
  auto before = list_folder_files(result);
  if (!before) return std::unexpected(before.error());
  std::set<std::string> seen;
  std::set<std::string> files_back;
  std::vector<std::string> folders;
  // Folders still to be listed, relative to the work folder; the empty string is the work folder
  // itself.
  std::vector<std::string> stack{""};
  std::uint64_t total = 0;
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    const std::string guest_folder = folder.empty() ? work : work + "/" + folder;
    for (std::uint64_t offset = 0;;) {
      auto page = sandbox_list_dir(channel, guest_folder, offset, kSandboxListLimit);
      if (!page) return std::unexpected(page.error());
      const Json& entries = (*page)["entries"];
      for (const auto& entry : entries) {
        const std::string name = text_of(entry, "name");
        // Names come from the guest and become local paths, so each is checked before use. With
        // slashes refused as well, an entry can only land directly in the folder being listed.
        if (auto portable = check_portable_path(name); !portable) return std::unexpected(portable.error());
        if (name.find('/') != std::string::npos) return std::unexpected(api_error(400, "The sandbox returned an invalid entry name."));
        const std::string path = folder.empty() ? name : folder + "/" + name;
        // Files and folders share this count, and the 2,001st entry ends the transfer. A name
        // listed twice, within a page or across two, ends it too.
        if (!seen.insert(path).second || seen.size() > kEntriesBack) {
          return std::unexpected(api_error(413, "The sandbox returned duplicate names or too many entries."));
        }
        const std::string kind = text_of(entry, "kind");
        std::error_code error;
        if (kind == "folder") {
          // A folder that is already in the staged copy is no error here.
          fs::create_directories(result / path, error);
          if (error) return std::unexpected(file_failure(error.message()));
          stack.push_back(path);
          folders.push_back(path);
        } else if (kind == "file") {
          auto bytes = read_back(channel, work + "/" + path);
          if (!bytes) return std::unexpected(bytes.error());
          // The sum is checked before the file is written, so at most 64 MiB reach the staged
          // copy.
          total += bytes->size();
          if (total > kAllBack) return std::unexpected(api_error(413, "The sandbox result exceeds the transfer size limit."));
          // symlink_status looks at the link itself and not at its target. A path that does not
          // exist yet is no link and passes.
          if (fs::is_symlink(fs::symlink_status(result / path, error))) {
            return std::unexpected(api_error(400, "A link in the folder would be overwritten; nothing more was written."));
          }
          if (auto written = write_file_atomically(result / path, *bytes); !written) {
            return std::unexpected(file_failure(written.error().message));
          }
          files_back.insert(path);
        } else {
          return std::unexpected(
              api_error(400, "The sandbox returned a link or special file; the local folder was not replaced."));
        }
      }
      // The next page starts after the entries received: a folder of 700 is read at offset 0 for
      // 500 and at offset 500 for 200. An empty page ends the loop even if marked truncated, as
      // the offset would no longer move.
      if (!(*page)["truncated"].get<bool>() || entries.empty()) break;
      offset += entries.size();
    }
  }
  Returned returned{files_back.size(), 0};
  // Carries the command's deletions over. If the copy held a and b and the guest returns a and c,
  // b is deleted here, giving 2 files back and 1 removed.
  for (const auto& path : *before) {
    if (files_back.contains(path)) continue;
    std::error_code error;
    if (fs::remove(result / path, error) && !error) ++returned.removed;
  }
  // The guest's copies go only after every file has been written on this side.
  for (const auto& path : files_back) {
    ignore_failure(sandbox_remove(channel, work + "/" + path),
                   "the files are back; a copy left in the guest's work folder is only clutter");
  }
  // A folder's path is longer than its parent's, so sorting by length removes "src/lib" before
  // "src".
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& path : folders) {
    ignore_failure(sandbox_remove(channel, work + "/" + path),
                   "the files are back; a folder left in the guest is only clutter");
  }
  ignore_failure(sandbox_remove(channel, work), "the files are back; a folder left in the guest is only clutter");
  return returned;
}

}  // namespace

std::expected<Json, ApiError> run_in_sandbox(const fs::path& folder, std::string_view command, milliseconds time_limit,
                                             SandboxChannel& channel, const std::atomic<bool>& cancel,
                                             const RunOutput& output) {
  // The run lock and the run session are members of GuestChannel, so another kind of channel is
  // refused before anything is staged.
  auto* guest = dynamic_cast<GuestChannel*>(&channel);
  if (!guest) return std::unexpected(api_error(503, "This sandbox's channel cannot run work."));
  auto staged = stage_returned_work(folder);
  if (!staged) return std::unexpected(staged.error());
  // The fresh id gives each run its own work folder, so runs do not meet each other's files.
  const std::string work = "work/" + new_uuid_simple();
  auto sent = send_files(channel, staged->result_folder, work);
  if (!sent) return std::unexpected(sent.error());
  output(fmt::format("[elvast] {} files placed in the sandbox at ~/{}\n", *sent, work));
  // A command that exits with a failure status is still a result here, and its files come back
  // like those of a successful one.
  auto result = run_command(*guest, work, command, time_limit, cancel, output);
  if (!result) return result;
  auto returned = bring_back(channel, staged->result_folder, work);
  // The error is given the staged folder's path, as the local folder has not been replaced at this
  // point.
  if (!returned) return std::unexpected(not_replaced_error(returned.error(), staged->result_folder));
  auto before = replace_local_folder(*staged);
  if (!before) return std::unexpected(before.error());
  output(fmt::format("[elvast] {} files placed in the sandbox, {} brought back, {} removed here\n", *sent,
                     returned->files, returned->removed));
  (*result)["filesSent"] = *sent;
  (*result)["filesBack"] = returned->files;
  (*result)["removedHere"] = returned->removed;
  (*result)["recoveryFolder"] = before->string();
  return result;
}

}  // namespace elvast::devices
