/*
 * Turns a folder into a tar archive held in memory, and unpacks a returned archive into a folder,
 * refusing links, special files and names that do not work on every platform. Packing walks the
 * tree with a stack and appends a header, the data and padding for each file. Receiving first
 * parses and checks the whole archive into a list of entries, and only then writes them one by
 * one, so a malformed archive is refused before the disk changes. Both directions share the block
 * size, the checksum sum and the path rules, and both count entries and bytes against the same
 * limits. Paths are relative to the canonical root and use "/" between names.
 */
#include "devices/remote/folder_transfer.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "core/ascii_case.h"
#include "core/atomic_file.h"
#include "core/store_failures.h"
#include "core/text.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

// Tar works in units of 512 bytes: a header fills one block and data is padded up to the next.
constexpr std::size_t kBlock = 512;
constexpr std::string_view kNotPortable =
    "A transferred path is not a portable project file. Git metadata, reserved .elvast-run files, links and special "
    "Windows names cannot be transferred.";
constexpr std::string_view kLeavesFolder = "The computer sent a path that would leave the folder; nothing more was written.";

ApiError bad(std::uint16_t status, std::string_view message) { return api_error(status, message); }

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Only the owner's execute bit counts, and it is the one permission that travels; packing reduces
// every file to 0755 or 0644.
bool is_executable(const fs::file_status& status) {
  return (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// Writes zero-padded octal digits without a terminator; the header starts out zero-filled, so the
// byte after the digits is already NUL. Mode 0644 in 7 digits becomes "0000644". The width is a
// minimum, so the caller must pass a value that fits its field.
void write_octal(std::string& header, std::size_t offset, std::size_t digits, std::uint64_t value) {
  const std::string text = fmt::format("{:0{}o}", value, digits);
  std::copy(text.begin(), text.end(), header.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::string field_text(std::string_view header, std::size_t offset, std::size_t width) {
  std::string_view field = header.substr(offset, width);
  // A name that fills its field has no NUL, so the full width is then the text.
  if (const auto nul = field.find('\0'); nul != std::string_view::npos) field = field.substr(0, nul);
  return to_valid_utf8(field);
}

std::uint64_t header_sum(std::string_view block) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    // The checksum field lies inside the block it covers, so its eight bytes count as spaces both
    // when writing and when verifying. The bytes are summed unsigned, so names beyond ASCII give
    // the same sum whatever the sign of char.
    sum += (i >= 148 && i < 156) ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(block[i]);
  }
  return sum;
}

// The path below the root with "/" between its names.
std::expected<std::string, ApiError> relative_transfer_path(const fs::path& root, const fs::path& path) {
  // This works on the text of the paths alone and resolves no links. The root itself comes out as
  // "." and is refused in the loop below.
  const fs::path relative = path.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return std::unexpected(bad(500, "A file left its folder."));
  std::string joined;
  for (const auto& part : relative) {
    const std::string name = part.string();
    // A backslash is an ordinary byte in a Linux file name but a separator on Windows, so such a
    // name could turn into a different path on the other side.
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name) || name.find('\\') != std::string::npos) {
      return std::unexpected(bad(400, "A file name in the folder cannot be transferred."));
    }
    if (!joined.empty()) joined += '/';
    joined += name;
  }
  return joined;
}

// Directory order is up to the file system; sorting by name makes the archive's order repeatable.
// On failure the list may be partial, so callers must look at the error before using it.
std::vector<fs::directory_entry> sorted_entries(const fs::path& folder, std::error_code& error) {
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  return entries;
}

std::expected<std::string, ApiError> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(file_failure("the file could not be opened"));
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return std::unexpected(file_failure("the file could not be read"));
  return bytes;
}

// The outer remainder keeps a full block from gaining another: 513 bytes get 511 zeros, 512 bytes
// get none.
void pad_to_block(std::string& bytes) { bytes.append((kBlock - bytes.size() % kBlock) % kBlock, '\0'); }

// Accepts any length, not just one block; the archive's whole tail is tested with it too.
bool is_zero_block(std::string_view block) {
  return std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; });
}

// Resolves links, so the path must already exist, which is why callers create the folder first.
// The root must be canonical itself. Comparing name by name rather than by characters keeps
// /data/run2 from passing as inside /data/run.
bool stays_inside(const fs::path& path, const fs::path& root) {
  std::error_code error;
  const fs::path canonical = fs::canonical(path, error);
  if (error) return false;
  auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), canonical.begin(), canonical.end());
  return root_end == root.end();
}

// Writes one entry below a canonical root. The path text is checked first, then the place on disk
// it really leads to, because a link already in the destination can redirect a path that looks
// harmless.
std::expected<void, ApiError> write_entry(const fs::path& root, const ArchiveEntry& entry) {
  const std::string& path = entry.path;
  bool leaves = path.starts_with('/') || path.find('\\') != std::string::npos || path.find('\0') != std::string::npos;
  // The loop also runs when start equals the length, so an empty path or a trailing slash yields
  // an empty segment and is refused. A colon is refused since it marks a drive or a stream on
  // Windows.
  for (std::size_t start = 0; !leaves && start <= path.size();) {
    const auto slash = std::min(path.find('/', start), path.size());
    const std::string_view segment = std::string_view(path).substr(start, slash - start);
    leaves = segment.empty() || segment == "." || segment == ".." || segment.find(':') != std::string_view::npos;
    start = slash + 1;
  }
  if (leaves) return std::unexpected(bad(400, kLeavesFolder));
  const fs::path target = root / path;
  std::error_code error;
  if (entry.typeflag == '5') {
    fs::create_directories(target, error);
    if (error) return std::unexpected(file_failure(error.message()));
    if (!stays_inside(target, root)) return std::unexpected(bad(400, "A returned folder leaves the staging area."));
    return {};
  }
  fs::create_directories(target.parent_path(), error);
  if (error) return std::unexpected(file_failure(error.message()));
  if (!stays_inside(target.parent_path(), root)) return std::unexpected(bad(400, kLeavesFolder));
  // symlink_status looks at the link and not at what it points to. A missing target sets the
  // error, which is ignored here because a new file is the normal case.
  if (fs::is_symlink(fs::symlink_status(target, error))) {
    return std::unexpected(bad(400, "A link in the folder would be overwritten; nothing more was written."));
  }
  // The sender's mode is reduced to its owner execute bit: 0700 becomes 0755 and 0660 becomes
  // 0644, so setuid or world-writable bits never arrive.
  const mode_t mode = (entry.mode & 0100) != 0 ? 0755 : 0644;
  if (auto written = write_file_atomically(target, entry.data, mode); !written) {
    return std::unexpected(file_failure(written.error().message));
  }
  return {};
}

}  // namespace

// Walks the archive header by header without touching the disk. Any irregularity refuses the whole
// archive, so callers never get a partial list.
std::expected<std::vector<ArchiveEntry>, ApiError> read_remote_archive(std::string_view archive) {
  std::vector<ArchiveEntry> entries;
  std::set<std::string> names;
  std::uint64_t total = 0;
  std::optional<std::string> long_name;
  std::size_t at = 0;
  while (true) {
    if (at + kBlock > archive.size()) return std::unexpected(bad(400, "The returned archive is incomplete."));
    const std::string_view header = archive.substr(at, kBlock);
    if (is_zero_block(header)) break;
    // An unreadable checksum field parses as 0, which never matches: the eight counted spaces
    // alone make the sum at least 256.
    if (header_sum(header) != parse_tar_number(header.substr(148, 8))) {
      return std::unexpected(bad(400, "The returned archive checksum is invalid."));
    }
    const std::uint64_t size = parse_tar_number(header.substr(124, 12));
    const std::size_t after_header = at + kBlock;
    // The check at the top of the loop guarantees that the header fits, so this subtraction cannot
    // wrap. Bounding the size here also keeps the rounding below from overflowing.
    if (size > kTransferFileBytes || size > archive.size() - after_header) {
      return std::unexpected(bad(400, "The returned archive is truncated or too large."));
    }
    std::string name = field_text(header, 0, 100);
    const std::string prefix = field_text(header, 345, 155);
    if (!prefix.empty() && header.substr(257, 5) == "ustar") name = prefix + "/" + name;
    // A GNU long name replaces the name of the entry right after it; the exchange clears it so
    // that it applies only once.
    if (long_name) name = *std::exchange(long_name, std::nullopt);
    const std::string_view data = archive.substr(after_header, static_cast<std::size_t>(size));
    // Skips the data and its padding: a size of 513 advances by 1024 bytes, a size of 0 by none.
    at = after_header + static_cast<std::size_t>((size + kBlock - 1) / kBlock * kBlock);
    const char type = header[156];
    if (type == 'L') {
      std::string text = to_valid_utf8(data);
      while (!text.empty() && text.back() == '\0') text.pop_back();
      // An 'L' record is not an entry of its own; its data is the next entry's name, kept until
      // that header is read.
      long_name = std::move(text);
      continue;
    }
    if (type == 'g' || type == 'x') {
      return std::unexpected(bad(400, "Extended archive metadata is not supported. Use a plain GNU or ustar archive."));
    }
    // Links, devices and other types stop here. A NUL type is the old tar spelling of a regular
    // file and is stored as '0' below.
    if (type != '0' && type != '5' && type != '\0') {
      return std::unexpected(bad(400, fmt::format("The computer sent something that is not a file or folder ({}); only "
                                                  "files and folders come back.",
                                                  first_chars(name, 80))));
    }
    // Brings the usual spellings to one form: "./src/" and "src" both become "src", so the
    // duplicate check sees them as the same.
    std::string path = name.starts_with("./") ? name.substr(2) : name;
    while (!path.empty() && path.back() == '/') path.pop_back();
    const bool folder = type == '5';
    if (path.empty() || path == ".") {
      // Archives made from "." begin with an entry for the folder itself; it carries nothing to
      // write.
      if (folder && size == 0) continue;
      return std::unexpected(bad(400, "The returned archive has an invalid root entry."));
    }
    if (auto portable = check_portable_path(path); !portable) return std::unexpected(portable.error());
    total += size;
    // Names are compared without case, because "Readme" and "README" would be one file on a
    // case-insensitive file system. A folder listed twice is refused as well.
    const bool fresh = names.insert(lower_case(path)).second;
    if (!fresh || names.size() > kTransferEntries || total > kTransferFileBytes) {
      return std::unexpected(bad(400, "The returned archive contains duplicate names or exceeds the transfer limit."));
    }
    entries.push_back({std::move(path), folder ? '5' : '0', static_cast<unsigned>(parse_tar_number(header.substr(100, 8))),
                       data});
  }
  const std::string_view rest = archive.substr(at);
  // The tail starts at the zero block that ended the loop, so it must hold at least two blocks,
  // all zero. A long name still waiting means that its entry never came.
  if (long_name || rest.size() < 2 * kBlock || !is_zero_block(rest)) {
    return std::unexpected(bad(400, "The returned archive has an invalid ending."));
  }
  return entries;
}

// Used for packing and for receiving, so a name that one side refuses is refused by the other as
// well. Each segment is tested, at any depth; an empty path, a doubled slash or a trailing slash
// gives an empty segment and fails.
std::expected<void, ApiError> check_portable_path(std::string_view path) {
  constexpr std::string_view kReserved = "\"*:<>?\\|";
  std::size_t start = 0;
  while (true) {
    const auto slash = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, slash - start);
    const std::string lower = ascii_lower(segment);
    // Windows reserves device names whatever their extension or case, so only the part before the
    // first dot is compared: "con.txt" gives CON and is refused, "console.txt" passes.
    const std::string stem = ascii_upper(segment.substr(0, segment.find('.')));
    const bool device = stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CLOCK$" ||
                        (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
                         stem[3] >= '0' && stem[3] <= '9');
    // Only the exact name .git is refused, in any case; .gitignore passes. Windows drops trailing
    // spaces and dots, so "a." and "a" would collide there.
    if (segment.empty() || segment == "." || segment == ".." || lower == ".git" || lower.starts_with(".elvast-run.") ||
        segment.back() == ' ' || segment.back() == '.' || has_control_character(segment) ||
        segment.find_first_of(kReserved) != std::string_view::npos || device) {
      return std::unexpected(bad(400, kNotPortable));
    }
    if (slash == path.size()) return {};
    start = slash + 1;
  }
}

// Builds one ustar header block. Owner, group and time are written as 0, so the header depends
// only on the name, size, mode and type.
std::expected<std::string, ApiError> build_tar_header(std::string_view name, std::uint64_t size, unsigned mode,
                                                      char typeflag) {
  std::string header(kBlock, '\0');
  std::string_view stored = name;
  std::string_view prefix;
  if (name.size() > 100) {
    // The prefix field holds 155 bytes, so the dividing slash may sit at index 155 at the latest.
    // The slash is not stored and the reader puts it back: a 130-byte name with its last slash at
    // 40 becomes a 40-byte prefix and an 89-byte name.
    const auto split = name.substr(0, 156).rfind('/');
    if (split == std::string_view::npos || name.size() - split - 1 > 100) {
      return std::unexpected(bad(400, "A file name in the folder is too long to transfer."));
    }
    prefix = name.substr(0, split);
    stored = name.substr(split + 1);
  }
  std::copy(stored.begin(), stored.end(), header.begin());
  std::copy(prefix.begin(), prefix.end(), header.begin() + 345);
  write_octal(header, 100, 7, mode);
  write_octal(header, 108, 7, 0);
  write_octal(header, 116, 7, 0);
  write_octal(header, 124, 11, size);
  write_octal(header, 136, 11, 0);
  header[156] = typeflag;
  header.replace(257, 6, std::string("ustar\0", 6));
  header.replace(263, 2, "00");
  // The sum comes after every other field is set, since any later change would invalidate it. It
  // is at most 512 times 255, or 130560, which fits in six octal digits.
  const std::uint64_t sum = header_sum(header);
  write_octal(header, 148, 6, sum);
  header[154] = '\0';
  header[155] = ' ';
  return header;
}

// Reads an octal field padded with spaces or NULs: "0000644" gives 420. An empty field, a
// character that is not an octal digit and a value beyond 64 bits all give 0, so callers cannot
// tell these from a real zero.
std::uint64_t parse_tar_number(std::string_view field) {
  while (!field.empty() && (field.front() == '\0' || field.front() == ' ')) field.remove_prefix(1);
  while (!field.empty() && (field.back() == '\0' || field.back() == ' ')) field.remove_suffix(1);
  if (field.starts_with('+')) field.remove_prefix(1);
  if (field.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '7') return 0;
    // Multiplying by 8 would push the top bits out; at or below this bound, the product plus a
    // digit of 7 still fits.
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 3)) return 0;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The whole archive is built in memory. With sorted entries and fixed header fields, the same
// names, contents and execute bits give the same bytes.
std::expected<FolderArchive, ApiError> pack_folder_tar(const fs::path& folder) {
  std::error_code error;
  const fs::path root = fs::canonical(folder, error);
  if (error) return std::unexpected(bad(409, "The folder is missing."));
  FolderArchive archive;
  std::vector<fs::path> stack{root};
  std::size_t counted = 0;
  std::uint64_t file_bytes = 0;
  while (!stack.empty()) {
    const fs::path current = std::move(stack.back());
    stack.pop_back();
    const auto entries = sorted_entries(current, error);
    if (error) return std::unexpected(file_failure(error.message()));
    for (const auto& entry : entries) {
      if (++counted > kTransferEntries) return std::unexpected(bad(413, "The folder has too many entries to transfer."));
      // The status of the entry itself is taken, without following it, so a link to a folder is
      // reported as a link and never walked.
      const fs::file_status status = fs::symlink_status(entry.path(), error);
      if (error) return std::unexpected(file_failure(error.message()));
      if (fs::is_symlink(status)) {
        const auto relative = relative_transfer_path(root, entry.path());
        return std::unexpected(bad(400, fmt::format("The folder contains a link ({}); links are not transferred. Remove "
                                                    "it first.",
                                                    relative ? *relative : std::string())));
      }
      const auto relative = relative_transfer_path(root, entry.path());
      if (!relative) return std::unexpected(relative.error());
      if (auto portable = check_portable_path(*relative); !portable) return std::unexpected(portable.error());
      if (fs::is_directory(status)) {
        // The folder's header is appended before the folder goes on the stack, so it precedes its
        // contents in the archive, and empty folders are carried too.
        auto header = build_tar_header(*relative + "/", 0, 0755, '5');
        if (!header) return std::unexpected(header.error());
        archive.bytes += *header;
        stack.push_back(entry.path());
        continue;
      }
      if (!fs::is_regular_file(status)) {
        return std::unexpected(bad(400, kNotPortable));
      }
      const std::uint64_t size = fs::file_size(entry.path(), error);
      if (error) return std::unexpected(file_failure(error.message()));
      // The limit is checked against the reported size before the file is read, so an oversized
      // file is never loaded.
      if (file_bytes + size > kTransferFileBytes) {
        return std::unexpected(bad(413, fmt::format("The folder is larger than a run transfers ({} files, {} MiB). Move "
                                                    "build output aside first.",
                                                    kTransferEntries, kTransferFileBytes >> 20)));
      }
      file_bytes += size;
      auto header = build_tar_header(*relative, size, is_executable(status) ? 0755 : 0644, '0');
      if (!header) return std::unexpected(header.error());
      auto bytes = read_whole(entry.path());
      if (!bytes) return std::unexpected(bytes.error());
      // The header already states the size; data of another length would shift every later block
      // and make the archive unreadable.
      if (bytes->size() != size) {
        return std::unexpected(bad(409, "A file changed while preparing the transfer. Try again when editing has stopped."));
      }
      archive.bytes += *header;
      archive.bytes += *bytes;
      pad_to_block(archive.bytes);
      ++archive.files;
    }
  }
  // Two zero blocks mark the end of a tar archive, and read_remote_archive insists on them.
  archive.bytes.append(2 * kBlock, '\0');
  return archive;
}

// Returns the paths of the files written; folders are created but not reported. Files in the
// destination that the archive does not name are left alone. If a write fails midway, the entries
// before it stay on disk.
std::expected<std::set<std::string>, ApiError> receive_remote_archive(const fs::path& destination,
                                                                      std::string_view archive) {
  // The smallest valid archive is the two closing blocks alone, which yields an empty set.
  if (archive.size() < 2 * kBlock || archive.size() > kTransferArchiveBytes || archive.size() % kBlock != 0) {
    return std::unexpected(bad(400, "The returned archive is incomplete or too large."));
  }
  std::error_code error;
  const fs::path root = fs::canonical(destination, error);
  if (error) return std::unexpected(bad(409, "The folder is missing."));
  // Parsing finishes before the first write, so a bad last entry leaves the destination as it was.
  auto entries = read_remote_archive(archive);
  if (!entries) return std::unexpected(entries.error());
  std::set<std::string> written;
  for (const auto& entry : *entries) {
    if (auto done = write_entry(root, entry); !done) return std::unexpected(done.error());
    if (entry.typeflag != '5') written.insert(entry.path);
  }
  return written;
}

// Gives paths in the same form as receive_remote_archive, so the two sets can be compared. It
// applies no portable-name check, so files below .git are listed here although packing refuses
// them.
std::expected<std::set<std::string>, ApiError> list_folder_files(const fs::path& folder) {
  std::error_code error;
  const fs::path root = fs::canonical(folder, error);
  if (error) return std::unexpected(bad(409, "The folder is missing."));
  std::set<std::string> files;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    const fs::path current = std::move(stack.back());
    stack.pop_back();
    for (fs::directory_iterator it(current, error), end; !error && it != end; it.increment(error)) {
      const fs::file_status status = it->symlink_status(error);
      if (error) break;
      if (fs::is_symlink(status)) return std::unexpected(bad(400, "A link in the folder cannot be transferred."));
      if (fs::is_directory(status)) {
        stack.push_back(it->path());
        continue;
      }
      auto relative = relative_transfer_path(root, it->path());
      if (!relative) return std::unexpected(relative.error());
      files.insert(std::move(*relative));
    }
    // Failures to open, advance or read a status all leave the loop with the error set and are
    // reported here, so a partial listing is never returned.
    if (error) return std::unexpected(file_failure(error.message()));
  }
  return files;
}

}  // namespace elvast::devices
