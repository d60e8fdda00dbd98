#pragma once
// A windowed start on a data folder that another running program holds does
// not open the folder a second time: it hands what it was asked to open (a
// launch target, or nothing) to that program, whose window comes forward and
// opens it, and ends. A holder that is quitting answers no more; the later
// start then waits for the folder and opens it itself.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <thread>

#include "app/start_options.h"
#include "platform/folder_claim.h"

namespace elvast {

class AppHandle;

// The start's own claim on its data folder's desktop folder, or, when another
// program holds it, the exit code of a start that handed its target over (0)
// or gave up waiting (1; said on standard error). None when the folder cannot
// be claimed for another reason (said on standard error): the start goes on
// as before, unguarded.
std::expected<std::optional<FolderClaim>, int> claim_or_hand_over(const std::filesystem::path& data_folder,
                                                                  const StartOptions& options,
                                                                  std::chrono::milliseconds patience);

// Answers the later starts on a thread of its own until it goes, each on the
// window shell's own thread.
class LaterStarts {
 public:
  LaterStarts(AppHandle& handle, FolderClaim& claim);
  ~LaterStarts();
  LaterStarts(const LaterStarts&) = delete;
  LaterStarts& operator=(const LaterStarts&) = delete;

 private:
  FolderClaim& claim_;
  std::optional<std::thread> answering_;
};

// What a later start's target does in the running program: the main window
// comes forward and the target opens in it as it would at a start. False
// when there is no main window to open it in, or the program is quitting.
bool open_for_later_start(AppHandle& handle, const std::optional<std::string>& target);

}  // namespace elvast
