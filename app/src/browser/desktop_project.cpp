/*
 * Opens folders of this computer for a page and lists, reads, checks and saves the text files
 * below them. Opening a folder records it in a JSON list under the data folder; a read or write
 * loads that list afresh and resolves its path against it, so the folder has to be opened first. A
 * read gives the text with its SHA-256, and a save can carry that hash back to detect a change on
 * disk. A missing argument is an error, while a refusal is an ordinary answer with ok false and a
 * reason.
 */
#include "browser/desktop_project.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/ascii_case.h"
#include "core/atomic_file.h"
#include "core/json_file.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "core/text.h"
#include "platform/user_folders.h"

namespace elvast::browser {
namespace {

namespace fs = std::filesystem;

// Entries are lower case because is_editable lowers the extension before the search. Keep the size
// equal to the number of entries: a spare slot would be an empty string and would match a name
// ending in a dot.
constexpr std::array<std::string_view, 24> kEditableExtensions = {
    "html", "json", "toml", "yaml", "js", "md",  "ts",  "rs",  "py",  "gd",  "sh",  "htm",
    "css",  "mjs",  "cjs",  "txt",  "tsx", "yml", "xml", "svg", "csv", "ps1", "bat", "cmd",
};
constexpr int kDeepestFolder = 3;  // folders at depth 3 or less are entered

Json refusal(std::string reason) { return Json{{"ok", false}, {"reason", std::move(reason)}}; }

fs::path grants_path(const fs::path& data_folder) { return data_folder / "desktop" / "grants.json"; }

// A missing list, or one that is not an array, counts as no opened folders; entries that are not
// strings are passed over.
std::vector<fs::path> opened_folders(const fs::path& data_folder) {
  std::vector<fs::path> folders;
  auto list = read_json_file(grants_path(data_folder));
  if (!list || !list->is_array()) return folders;
  for (const auto& entry : *list) {
    if (entry.is_string()) folders.emplace_back(entry.get<std::string>());
  }
  return folders;
}

// Only the part after the last dot counts: "Notes.MD" gives "md" and passes, "README" has no dot
// and fails.
bool is_editable(const fs::path& name) {
  const std::string text = name.filename().string();
  const auto dot = text.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = ascii_lower(std::string_view(text).substr(dot + 1));
  return std::find(kEditableExtensions.begin(), kEditableExtensions.end(), extension) != kEditableExtensions.end();
}

// Applies to files as well as folders, so ".eslintrc.json" is left out despite its extension.
bool skipped_name(const std::string& name) { return name.starts_with('.') || name == "target" || name == "node_modules"; }

// Works on the text of the paths alone, so the file must be spelled starting from the same folder.
// Parts are joined with '/' whatever separator the platform uses.
std::string relative_text(const fs::path& file, const fs::path& folder) {
  std::string joined;
  for (const auto& part : file.lexically_relative(folder)) {
    if (!joined.empty()) joined += '/';
    joined += part.string();
  }
  return joined;
}

CommandAnswer open_folder(const fs::path& data_folder, const std::optional<std::string>& path) {
  if (!path) return std::unexpected(std::string("Choose a folder."));
  // The field's example is written from the home, "~/projects/site".
  const std::string trimmed = under_home(trim_unicode(*path));
  std::error_code error;
  if (!is_full_path(trimmed) || !fs::is_directory(trimmed, error)) return refusal("That folder is not on this computer.");
  auto folders = opened_folders(data_folder);
  const fs::path folder(trimmed);
  // Compares whole paths part by part without resolving links: "/a//b" equals "/a/b", but "/a/b/"
  // ends in an empty part and counts as another folder.
  const bool known = std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) {
    return std::equal(f.begin(), f.end(), folder.begin(), folder.end());
  });
  if (!known) {
    folders.push_back(folder);
    Json list = Json::array();
    for (const auto& f : folders) list.push_back(f.string());
    fs::create_directories(grants_path(data_folder).parent_path(), error);
    if (error) return std::unexpected(error.message());
    auto written = write_file_atomically(grants_path(data_folder), list.dump(2));
    if (!written) return std::unexpected(written.error().message);
  }
  // The filename is empty for "/" or a path ending in a slash.
  const std::string name = folder.filename().empty() ? "Folder" : folder.filename().string();
  Json files = Json::array();
  for (auto& file : list_folder_files(folder)) files.push_back(std::move(file));
  return Json{{"ok", true}, {"folder", {{"name", name}, {"path", trimmed}}}, {"files", files}};
}

CommandAnswer read_file(const fs::path& data_folder, const std::optional<std::string>& path, bool stat_only) {
  if (!path) return std::unexpected(std::string("Choose a file."));
  const auto folders = opened_folders(data_folder);
  auto resolved = resolve_inside_folders(folders, *path);
  if (!resolved) return refusal(resolved.error());
  // This runs on the window's thread: the reader neither waits for a FIFO
  // nor reads more than an editor takes.
  auto bytes = read_regular_file_bytes(*resolved, kMostProjectFileBytes);
  if (stat_only) {
    // Only ENOENT means the file is gone. Any other failure, such as a FIFO or a file over the
    // limit, is reported as existing with a null hash.
    if (!bytes && bytes.error().code == ENOENT) return Json{{"ok", true}, {"exists", false}, {"hash", nullptr}};
    return Json{{"ok", true}, {"exists", true}, {"hash", bytes ? Json(sha256_hex(*bytes)) : Json(nullptr)}};
  }
  if (!bytes && bytes.error().code == EFBIG) return refusal("That file is too large to edit here.");
  if (!bytes && bytes.error().code == EINVAL) return refusal("That is not a file that can be edited here.");
  if (!bytes) return refusal("That file could not be read (" + bytes.error().message + ").");
  // The text travels inside JSON, which has to be UTF-8.
  if (!is_valid_utf8(*bytes)) return refusal("That file is not a text file.");
  return Json{{"ok", true}, {"text", *bytes}, {"hash", sha256_hex(*bytes)}};
}

CommandAnswer write_file(const fs::path& data_folder, const DesktopProjectArgs& args) {
  if (!args.path) return std::unexpected(std::string("Choose a file."));
  const auto folders = opened_folders(data_folder);
  auto resolved = resolve_inside_folders(folders, *args.path);
  if (!resolved) return refusal(resolved.error() + " Nothing was written.");
  const std::string text = args.text.value_or("");
  if (text.size() > kMostProjectFileBytes) return refusal("That file is too large to save here. Nothing was written.");
  // Without a base hash, or with force, the disk is not consulted. With one, a file deleted since
  // it was loaded cannot be read, so the save is refused instead of creating it again.
  if (!args.force.value_or(false) && args.base_hash) {
    auto current = read_regular_file_bytes(*resolved, kMostProjectFileBytes);
    if (!current) return refusal("The file could not be saved: the original cannot be read (" + current.error().message + ").");
    const std::string hash = sha256_hex(*current);
    if (hash != *args.base_hash) {
      return Json{{"ok", false}, {"conflict", true}, {"hash", hash},
                  {"reason", "This file changed on disk since this tab loaded it. Your draft is kept; nothing was written."}};
    }
  }
  if (auto written = write_file_atomically(*resolved, text); !written) {
    return refusal("The file could not be saved (" + written.error().message + ").");
  }
  // The hash of what was just written serves as the base for the next save.
  return Json{{"ok", true}, {"hash", sha256_hex(text)}};
}

}  // namespace

std::vector<std::string> list_folder_files(const fs::path& folder) {
  std::error_code error;
  // The resolved root serves only the containment test below; the walk itself uses the folder as
  // given, so that relative_text can strip it.
  const fs::path root = fs::canonical(folder, error);
  std::vector<std::string> files;
  if (error) return files;
  std::vector<std::pair<fs::path, int>> stack{{folder, 0}};
  while (!stack.empty()) {
    // Copied, not referenced, because the pop destroys the element.
    auto [current, depth] = stack.back();
    stack.pop_back();
    // An error ends this folder only; constructing the next iterator sets the code anew.
    for (fs::directory_iterator it(current, error), end; !error && it != end; it.increment(error)) {
      const fs::path entry = it->path();
      if (skipped_name(entry.filename().string())) continue;
      std::error_code inner;
      const fs::path real = fs::canonical(entry, inner);
      // Drops dangling links and links that lead outside the opened folder.
      if (inner || !lies_within(real, root)) continue;
      if (files.size() >= kMostListedFiles) return files;
      // Linked folders are not entered, so a link to a parent cannot make the walk repeat itself;
      // the second directory test below keeps them from being listed as files.
      if (it->is_directory(inner) && !it->is_symlink(inner)) {
        // The depth is that of the folder being read, with the root at 0: "a/b/c/d" is pushed from
        // depth 3, so "a/b/c/d/x.md" is listed, but a folder inside "d" is not entered.
        if (depth <= kDeepestFolder) stack.emplace_back(entry, depth + 1);
        continue;
      }
      if (!is_editable(entry) || it->is_directory(inner)) continue;
      const auto size = fs::file_size(real, inner);
      if (inner || size > kMostProjectFileBytes) continue;
      files.push_back(relative_text(entry, folder));
    }
  }
  // Byte order puts "README.md" before "app.js".
  std::stable_sort(files.begin(), files.end());
  return files;
}

CommandAnswer run_desktop_project(const fs::path& data_folder, const DesktopProjectArgs& args) {
  static std::mutex one_at_a_time;
  // Also spans the comparison and the write of a save: of two saves with the same base hash and
  // different texts, the second finds the first one's hash and reports a conflict.
  std::lock_guard held(one_at_a_time);
  if (args.action == "open") return open_folder(data_folder, args.path);
  if (args.action == "read") return read_file(data_folder, args.path, false);
  if (args.action == "stat") return read_file(data_folder, args.path, true);
  if (args.action == "write") return write_file(data_folder, args);
  return std::unexpected(std::string("Unknown project action."));
}

CommandAnswer choose_project_folder(shell::WindowShell& shell, const std::string& window_label) {
  if (!shell.can_choose_folder()) return refusal("This window has no folder picker. Type the folder's path instead.");
  // A promise can only be moved; sharing it keeps the callback copyable.
  auto chosen = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = chosen->get_future();
  // Only the picker's answer holds the promise: a picker that goes without
  // answering drops it, and the wait below ends.
  shell.choose_folder(window_label, [chosen = std::move(chosen)](std::optional<std::string> folder) {
    chosen->set_value(std::move(folder));
  });
  std::optional<std::string> folder;
  try {
    // Blocks the calling thread until the callback runs, or throws once its last copy is destroyed
    // without a value.
    folder = answer.get();
  } catch (const std::future_error&) {
    // The picker went without an answer (its window closed under it).
  }
  // An empty answer and a dropped picker both end here as canceled.
  if (!folder) return Json{{"ok", false}, {"canceled", true}};
  return Json{{"ok", true}, {"path", *folder}};
}

}  // namespace elvast::browser
