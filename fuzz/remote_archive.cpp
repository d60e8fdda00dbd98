// The archive a remote computer sends back with a run's folder, read and
// checked as a whole before anything is written: whatever it accepts must be
// safe for the writing half, which trusts it to have refused every name that
// leaves the folder and every size that does not fit the archive.
#include <string_view>

#include "devices/remote/folder_transfer.h"
#include "fuzz_input.h"

namespace {

// What the writing half refuses after it may already have written earlier
// entries; an accepted archive must never hold such a name.
bool leaves_folder(std::string_view path) {
  if (path.starts_with('/') || path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return true;
  std::size_t start = 0;
  while (true) {
    const auto slash = std::min(path.find('/', start), path.size());
    const auto segment = path.substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == "..") return true;
    if (slash == path.size()) return false;
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto archive = elvast::fuzz::as_text(data, size);
  auto entries = elvast::devices::read_remote_archive(archive);
  if (!entries) {
    if (entries.error().status != 400) __builtin_trap();
    return 0;
  }
  std::uint64_t total = 0;
  for (const auto& entry : *entries) {
    if (entry.typeflag != '0' && entry.typeflag != '5') __builtin_trap();
    if (leaves_folder(entry.path)) __builtin_trap();
    if (entry.data.data() < archive.data() || entry.data.data() + entry.data.size() > archive.data() + archive.size()) {
      __builtin_trap();
    }
    total += entry.data.size();
  }
  if (entries->size() > elvast::devices::kTransferEntries || total > elvast::devices::kTransferFileBytes) {
    __builtin_trap();
  }
  return 0;
}
