// The desktop project reader and writer on what a page and the disk can hand
// them: the path a page asks for, and a file of any name and bytes in the
// opened folder beside a FIFO, a link that points outside and a file outside.
//
// Input: the path (first line; one not starting with "/" is taken inside the
// opened folder), the name of a file to make there (second line), and that
// file's bytes (the rest), which are also what the page then saves to the
// path. The reader must answer at once, never show a byte from outside the
// folder, never list what it would refuse to read, and answer a read with the
// text and its hash; the writer must never touch anything outside the folder,
// and what it says it saved must read back as saved.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "browser/desktop_project.h"
#include "core/sha256.h"
#include "fuzz_input.h"

namespace {

namespace fs = std::filesystem;
using elvast::browser::run_desktop_project;

constexpr std::string_view kOutsideText = "text outside the opened folder";

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Fixture {
  fs::path root;
  fs::path data;
  fs::path project;

  Fixture() {
    // Saving syncs each file to disk; in memory that costs nothing.
    std::error_code error;
    const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "elvast-fuzz-project-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    data = root / "data";
    project = root / "project";
    std::ofstream(root / "secret.md") << kOutsideText;
    make_project();
    auto opened = run_desktop_project(data, {"open", project.string(), {}, {}, {}});
    if (!opened || (*opened)["ok"] != true) std::abort();
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // The opened folder as every input starts from; made again after a write,
  // which may have replaced or added anything inside it.
  void make_project() {
    std::error_code ignored;
    fs::remove_all(project, ignored);
    fs::create_directories(project / "sub");
    std::ofstream(project / "notes.md") << "# Notes\n";
    std::ofstream(project / "sub" / "deep.txt") << "deep";
    fs::create_symlink(root / "secret.md", project / "out.md");
    fs::create_symlink(root, project / "up");
    if (::mkfifo((project / "pipe.txt").c_str(), 0600) != 0) std::abort();
  }

  // Nothing outside the opened folder was changed, added or removed.
  bool outside_untouched() const {
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root)) ++entries;
    return entries == 3 && file_text(root / "secret.md") == kOutsideText;
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

std::string_view take_line(std::string_view& text) {
  const std::size_t end = std::min(text.find('\n'), text.size());
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(std::min(end + 1, text.size()));
  return line;
}

bool usable_name(std::string_view name) {
  return !name.empty() && name.size() <= 200 && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

void check_reading(const Fixture& at, const std::string& path) {
  auto read = run_desktop_project(at.data, {"read", path, {}, {}, {}});
  auto stat = run_desktop_project(at.data, {"stat", path, {}, {}, {}});
  auto listed = run_desktop_project(at.data, {"open", at.project.string(), {}, {}, {}});
  if (!read || !stat || !listed) __builtin_trap();
  if ((*read)["ok"] == true) {
    const std::string& text = (*read)["text"].get_ref<const std::string&>();
    if (text.find(kOutsideText) != std::string::npos) __builtin_trap();
    if ((*read)["hash"] != elvast::sha256_hex(text)) __builtin_trap();
    if ((*stat)["hash"] != (*read)["hash"]) __builtin_trap();
  } else if (!(*read)["reason"].is_string()) {
    __builtin_trap();
  }
  for (const auto& file : (*listed)["files"]) {
    const std::string& relative = file.get_ref<const std::string&>();
    if (relative == "out.md" || relative == "pipe.txt" || relative.starts_with("up/") || relative.starts_with("../")) {
      __builtin_trap();
    }
  }
}

// True when the writer said it saved.
bool check_writing(const Fixture& at, const std::string& path, std::string_view text) {
  auto stat = run_desktop_project(at.data, {"stat", path, {}, {}, {}});
  if (!stat) __builtin_trap();
  std::optional<std::string> base;
  if ((*stat)["hash"].is_string()) base = (*stat)["hash"].get<std::string>();
  auto written = run_desktop_project(at.data, {"write", path, std::string(text), base, {}});
  if (!written) __builtin_trap();
  if (!at.outside_untouched()) __builtin_trap();
  if ((*written)["ok"] != true) {
    if (!(*written)["reason"].is_string()) __builtin_trap();
    return false;
  }
  if ((*written)["hash"] != elvast::sha256_hex(text)) __builtin_trap();
  auto again = run_desktop_project(at.data, {"stat", path, {}, {}, {}});
  if (!again || (*again)["hash"] != (*written)["hash"]) __builtin_trap();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  Fixture& at = fixture();
  std::string_view input = elvast::fuzz::as_text(bytes, size);
  const std::string_view asked = take_line(input);
  const std::string_view name = take_line(input);
  const std::string path = asked.starts_with('/') ? std::string(asked) : (at.project / asked).string();

  fs::path made;
  if (usable_name(name) && !fs::exists(fs::symlink_status(at.project / name))) {
    made = at.project / name;
    std::ofstream(made, std::ios::binary) << input;
  }
  check_reading(at, path);
  // A writer that failed its guard would overwrite whatever the path names:
  // only paths that stay within the fixture even read literally are saved to.
  const fs::path literal = fs::path(path).lexically_normal();
  if (std::mismatch(at.root.begin(), at.root.end(), literal.begin(), literal.end()).first == at.root.end()) {
    if (check_writing(at, path, input)) {
      at.make_project();
      return 0;
    }
  }
  if (!made.empty()) fs::remove(made);
  return 0;
}
