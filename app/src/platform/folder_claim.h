#pragma once
// One windowed program per data folder. Two programs on one folder would each
// save the window's tabs over the other's, run the review schedule and sync
// twice, and share one web view profile that the engine keeps for a single
// process; so the first start claims the folder for as long as it runs, and
// a later start hands what it was asked to open to the first instead.
//
// The claim is an exclusive lock on `<folder>/window.lock` and a local socket
// named after the folder, bound by the lock's holder only; both go with the
// holder, however it ends. Peers are accepted only from the same user.
// Requests and answers are one line each.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/lock_file.h"
#include "platform/unique_fd.h"

namespace elvast {

struct ClaimError {
  bool held_elsewhere = false;  // another program holds the folder
  std::string message;          // what went wrong, for the log
};

class FolderClaim {
 public:
  // One line from a later start, answered once (or dropped unanswered).
  class Request {
   public:
    const std::string& text() const { return text_; }
    // Sends the answer's one line; a peer that left is no error of ours.
    void answer(const std::string& line);

   private:
    friend class FolderClaim;
    Request(UniqueFd peer, std::string text) : peer_(std::move(peer)), text_(std::move(text)) {}
    UniqueFd peer_;
    std::string text_;
  };

  FolderClaim(FolderClaim&&) noexcept = default;
  FolderClaim& operator=(FolderClaim&&) noexcept = default;
  ~FolderClaim();

  // Waits for the next request; none once `stop_listening` was called.
  std::optional<Request> next_request();
  // Later starts are no longer answered: they wait until the claim goes. A
  // `next_request` under way returns none.
  void stop_listening();

 private:
  friend std::expected<FolderClaim, ClaimError> claim_folder(const std::filesystem::path& folder);
  FolderClaim(LockFile lock, UniqueFd listener, UniqueFd stop)
      : lock_(std::move(lock)), listener_(std::move(listener)), stop_(std::move(stop)) {}

  LockFile lock_;  // declared first, so released after the socket has closed
  UniqueFd listener_;
  UniqueFd stop_;  // readable once the claim stops listening
};

// Claims `folder` (made when missing) without waiting; `held_elsewhere` when
// another program holds it.
std::expected<FolderClaim, ClaimError> claim_folder(const std::filesystem::path& folder);

// Sends `line` to the program that holds `folder` and gives its answer line;
// an error when nobody listens, the holder is not the same user, or no answer
// came within `patience`.
std::expected<std::string, std::string> ask_folder_holder(const std::filesystem::path& folder, const std::string& line,
                                                          std::chrono::milliseconds patience);

}  // namespace elvast
