/*
 * Checks folder packing and archive receiving against each other, against the system's tar and
 * against headers built by hand. Real files go into temporary folders, are packed, and the bytes
 * are handed to the receiver, whose files are then read back from disk. Many refusals are compared
 * by their exact message, so new wording in the transfer code has to be repeated here. The tests
 * share no state: those that touch the disk make their own folders.
 */
#include "devices/remote/folder_transfer.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/temp_folder.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FolderTransfer, PacksDeterministicallyAndUnpacksWithExecutableBits) {
  TempFolder from;
  // Must run before the first write below. 1024 is 2 x 512, the ending alone, since the folder
  // itself gets no entry.
  EXPECT_EQ(pack_folder_tar(from.path())->bytes, std::string(1024, '\0')) << "an empty folder is two zero blocks";
  // Written in the order b, a, so that "a.txt" at the start of the archive comes from sorting and
  // not from the order of creation.
  write(from.path() / "b.txt", "b");
  write(from.path() / "a.txt", "a");
  write(from.path() / "c/run.sh", "#!/bin/sh\n");
  ::chmod((from.path() / "c/run.sh").c_str(), 0755);
  auto archive = pack_folder_tar(from.path());
  ASSERT_TRUE(archive) << archive.error().message;
  EXPECT_EQ(archive->files, 3u);
  EXPECT_EQ(archive->bytes.substr(0, 5), "a.txt");
  EXPECT_EQ(archive->bytes, pack_folder_tar(from.path())->bytes);

  TempFolder to;
  auto written = receive_remote_archive(to.path(), archive->bytes);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, (std::set<std::string>{"a.txt", "b.txt", "c/run.sh"}));
  EXPECT_EQ(read(to.path() / "c/run.sh"), "#!/bin/sh\n");
  EXPECT_NE(fs::status(to.path() / "c/run.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(to.path() / "a.txt").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST(FolderTransfer, AcceptsWhatRealTarWritesAndRefusesWhatItCannotCarry) {
  TempFolder folder;
  write(folder.path() / "src/main.c", "int main(){}\n");
  const fs::path plain = folder.path() / "plain.tar";
  const fs::path pax = folder.path() / "pax.tar";
  // Both archives land beside src, not in it, so tar never packs its own output. Packing "." names
  // the entry "./main.c", and the receiver is expected to give it as "main.c".
  ASSERT_EQ(std::system(fmt::format("cd '{}/src' && tar --format=gnu -cf '{}' .", folder.path().string(), plain.string()).c_str()), 0);
  ASSERT_EQ(std::system(fmt::format("cd '{}/src' && tar --format=pax -cf '{}' .", folder.path().string(), pax.string()).c_str()), 0);
  TempFolder to;
  auto written = receive_remote_archive(to.path(), read(plain));
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, std::set<std::string>{"main.c"});
  EXPECT_EQ(receive_remote_archive(to.path(), read(pax)).error().message,
            "Extended archive metadata is not supported. Use a plain GNU or ustar archive.");

  // The header builder does not refuse "../x", which lets the test make a well-formed archive
  // whose only fault is the name.
  auto header = build_tar_header("../x", 0, 0644, '0').value();
  std::string escaping = header + std::string(1024, '\0');
  TempFolder untouched;
  EXPECT_EQ(receive_remote_archive(untouched.path(), escaping).error().status, 400);
  EXPECT_TRUE(fs::is_empty(untouched.path())) << "nothing is written when the archive is refused";
  std::string blank = build_tar_header("a.txt", 0, 0644, '0').value();
  // The ustar checksum field is 8 bytes at offset 148. Blanks hold no octal digits, so they cannot
  // match the sum of the header's bytes.
  blank.replace(148, 8, std::string(8, ' '));
  EXPECT_EQ(receive_remote_archive(to.path(), blank + std::string(1024, '\0')).error().message,
            "The returned archive checksum is invalid.");
  // Names that differ only in case count as duplicates, because both would land on one file where
  // the file system ignores case.
  std::string duplicate = build_tar_header("A.txt", 0, 0644, '0').value() + build_tar_header("a.txt", 0, 0644, '0').value();
  EXPECT_EQ(receive_remote_archive(to.path(), duplicate + std::string(1024, '\0')).error().message,
            "The returned archive contains duplicate names or exceeds the transfer limit.");
}

TEST(FolderTransfer, NamesMustBePortable) {
  for (const char* bad : {".git/config", "NUL.txt", "a:b", "trailing.", ".Elvast-Run.sh", "a//b", "com1", "x\ty"}) {
    EXPECT_FALSE(check_portable_path(bad)) << bad;
  }
  // Near misses of the refused names: "com10" is no device, and ".github" only begins like ".git".
  for (const char* good : {"com10.txt", "console.log", "src/a b.txt", ".github/x"}) {
    EXPECT_TRUE(check_portable_path(good)) << good;
  }
  // 59 + 1 + 90 makes 150 characters, too long for the 100-byte name field. Split at the slash, 59
  // go to the prefix field at offset 345 and 90 to the name field. The 150 letters without a slash
  // below cannot be split.
  std::string split(59, 'd');
  split += '/';
  split.append(90, 'f');
  auto header = build_tar_header(split, 0, 0644, '0');
  ASSERT_TRUE(header);
  EXPECT_EQ(header->substr(345, 59), std::string(59, 'd'));
  EXPECT_EQ(build_tar_header(std::string(150, 'f'), 0, 0644, '0').error().message,
            "A file name in the folder is too long to transfer.");
}

TEST(FolderTransfer, LinksAreNotCarried) {
  TempFolder folder;
  write(folder.path() / "real.txt", "x");
  // The target exists inside the folder, so the refusal is about the link itself and not about a
  // broken target.
  fs::create_symlink("real.txt", folder.path() / "link.txt");
  EXPECT_EQ(pack_folder_tar(folder.path()).error().message,
            "The folder contains a link (link.txt); links are not transferred. Remove it first.");
  EXPECT_EQ(list_folder_files(folder.path()).error().message, "A link in the folder cannot be transferred.");
}

}  // namespace
}  // namespace elvast::devices
