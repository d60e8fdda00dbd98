/*
 * Exercises the download functions from the pure ones up to those that touch the disk. Name
 * cleaning and header parsing run over tables of input and expected output, while numbering,
 * saving and moving work in real temporary folders. The save and move cases read the files back
 * and compare a folder's whole listing, so a lost byte, a replaced file or a stray leftover shows
 * up as a difference.
 */
#include "platform/downloads.h"

#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/test_folder.h"

namespace elvast {
namespace {

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as "", so the
// contents compared against it need to be non-empty.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Sorted because a directory iterator promises no order. Nothing is filtered out, so a temporary
// file left behind would be listed too.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

TEST(DownloadNames, SuggestedNamesBecomePlainFileNames) {
  // With a limit of 200 bytes, the kept extension decides how much stem remains: 200 - 4 = 196 for
  // ".pdf", 200 - 7 = 193 for ".tar.gz", and the full 200 without an extension.
  const std::string long_stem(300, 'a');
  const std::string long_accented = std::string(199, 'x') + "\xC3\xA9\xC3\xA9.pdf";  // é cut in half would be invalid
  // Some literals below are split in two because a hex escape takes in every hex digit after it:
  // "\x7F" followed directly by "c1" would be read as one escape.
  struct Case {
    std::string suggested;
    std::string plain;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"a/b\\c", "c"},
      {"C:\\Users\\me\\notes.txt", "notes.txt"},
      {"folder/", "download"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {" ... ", "download"},
      {".bashrc", "bashrc"},
      {"name.", "name"},
      {"  spaced out.txt  ", "spaced out.txt"},
      {std::string("bell\x07tab\tline\nnul") + '\0' + "end.txt", "belltablinenulend.txt"},
      {"del\x7F" "c1\xC2\x85.txt", "delc1.txt"},
      // A right-to-left override before "fdp.exe" would show the name as ending "exe.pdf".
      {"invoice\xE2\x80\xAE" "fdp.exe", "invoicefdp.exe"},
      {"bad\xFF" "byte.bin", "bad\xEF\xBF\xBD" "byte.bin"},
      {"r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x93\x84.pdf", "r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x93\x84.pdf"},
      {long_stem + ".pdf", std::string(196, 'a') + ".pdf"},
      {long_stem + ".tar.gz", std::string(193, 'a') + ".tar.gz"},
      {long_accented, std::string(196, 'x') + ".pdf"},
      {long_stem, std::string(200, 'a')},
  };
  for (const auto& [suggested, plain] : cases) {
    EXPECT_EQ(plain_download_name(suggested), plain) << "suggested: " << suggested;
  }
}

TEST(DownloadNames, AnOccupiedNameGetsTheNextFreeNumber) {
  TestFolder folder;
  EXPECT_EQ(unused_download_path(folder.path(), "report.pdf"), folder / "report.pdf");
  for (const char* taken : {"report.pdf", "report (1).pdf", "data.tar.gz", "README"}) {
    std::ofstream(folder / taken) << "x";
  }
  // A link pointing nowhere still occupies its name.
  std::filesystem::create_symlink(folder / "missing", folder / "link.txt");
  // Both the plain name and number 1 are taken, so the count reaches 2.
  EXPECT_EQ(unused_download_path(folder.path(), "report.pdf"), folder / "report (2).pdf");
  // The number goes before the whole ".tar.gz", not between its two parts.
  EXPECT_EQ(unused_download_path(folder.path(), "data.tar.gz"), folder / "data (1).tar.gz");
  EXPECT_EQ(unused_download_path(folder.path(), "README"), folder / "README (1)");
  // The check looks at the link itself; following it would find no target and report the name as
  // free.
  EXPECT_EQ(unused_download_path(folder.path(), "link.txt"), folder / "link (1).txt");
}

TEST(DownloadNames, OnlyAnAttachmentDispositionNamesADownload) {
  struct Case {
    std::string value;
    // An empty string means a download that names no file; nullopt means the value asks for no
    // download. An extended name in a charset other than UTF-8 is passed over for the plain
    // `filename`.
    std::optional<std::string> name;
  } cases[] = {
      {"attachment; filename=\"rapport _.pdf\"; filename*=UTF-8''rapport%20%C3%A9.pdf", "rapport \xC3\xA9.pdf"},
      {"ATTACHMENT; FILENAME=plain.txt", "plain.txt"},
      {"attachment; filename=\"semi;colon \\\"q\\\".txt\"", "semi;colon \"q\".txt"},
      {"attachment; filename*=iso-8859-1'en'caf%E9.txt; filename=cafe.txt", "cafe.txt"},
      {"attachment", ""},
      {"inline; filename=\"shown.png\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(attachment_file_name(value), name) << "value: " << value;

  const auto answer = [](std::uint16_t status, std::string disposition) {
    return HttpResponse{status, {{"Content-Disposition", std::move(disposition)}}, "bytes"};
  };
  const std::string url = "memory://localhost/files/report%20v2.pdf?download#top";
  EXPECT_EQ(offered_download_name(answer(200, "attachment; filename=a.txt"), url), "a.txt");
  // The address is cut at its first "?" or "#", then the last path segment "report%20v2.pdf" is
  // percent-decoded.
  EXPECT_EQ(offered_download_name(answer(200, "attachment"), url), "report v2.pdf");
  // Any 2xx status counts. The path ends in "/", so the name is empty, yet the answer is still a
  // download.
  EXPECT_EQ(offered_download_name(answer(206, "attachment"), "memory://localhost/"), "");
  EXPECT_EQ(offered_download_name(answer(404, "attachment; filename=a.txt"), url), std::nullopt);
  EXPECT_EQ(offered_download_name(answer(200, "inline; filename=a.txt"), url), std::nullopt);
  EXPECT_EQ(offered_download_name(HttpResponse{200, {}, "page"}, url), std::nullopt);
}

TEST(DownloadSave, SavesWholeFilesBesideEarlierOnesAndLeavesNothingElse) {
  TestFolder home;
  const auto folder = home / "Downloads";  // made on the first save
  // The length is given because the content holds a zero byte, at which a plain C string would
  // end.
  const std::string bytes("\x89PNG\r\n\x1A\n\0\xFF binary", 17);
  auto first = save_download(folder, "../shot.png", bytes);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, folder / "shot.png");
  auto second = save_download(folder, "shot.png", "other");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, folder / "shot (1).png");
  EXPECT_EQ(read_file(*first), bytes);
  EXPECT_EQ(read_file(*second), "other");
  // A space sorts before a dot, so the numbered name comes first.
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"shot (1).png", "shot.png"}));
}

TEST(DownloadSave, AFolderThatCannotBeWrittenSavesNothingAndSaysWhy) {
  TestFolder home;
  std::ofstream(home / "occupied") << "a file where the folder should be";
  auto saved = save_download(home / "occupied", "a.txt", "bytes");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find(home.path().string()), std::string::npos) << saved.error();

  const auto locked = home / "locked";
  std::filesystem::create_directory(locked);
  // The folder exists and can be listed but not written, so the failure comes from writing the
  // file rather than from making the folder.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Root is not held back by permission bits, so the refusal can only be expected for other users.
  if (::geteuid() != 0) {
    auto refused = save_download(locked, "a.txt", "bytes");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Permission denied"), std::string::npos) << refused.error();
    EXPECT_TRUE(names_in(locked).empty());
  }
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

// A browser's finished file moves in beside what is there, from the same file
// system (a rename) or from another one (written anew), and is gone where it was.
TEST(DownloadSave, MovesAFinishedFileInUnderTheNextFreeNameFromAnyFileSystem) {
  TestFolder home;
  const auto folder = home / "Downloads";
  ASSERT_TRUE(save_download(folder, "report.pdf", "earlier"));
  std::vector<std::filesystem::path> unfinished_folders{home / "unfinished"};
  struct stat here {}, shared {};
  // Only a differing device number makes the rename fail with EXDEV and leads to the copying
  // branch; otherwise this second source is left out.
  if (::stat("/dev/shm", &shared) == 0 && ::stat(home.path().c_str(), &here) == 0 && shared.st_dev != here.st_dev) {
    unfinished_folders.push_back(std::filesystem::path("/dev/shm") / ("elvast-download-test-" + std::to_string(::getpid())));
  }
  std::vector<std::string> expected{"report.pdf"};
  for (std::size_t at = 0; at < unfinished_folders.size(); ++at) {
    const auto& unfinished = unfinished_folders[at];
    std::filesystem::create_directories(unfinished);
    const auto finished = unfinished / "2f0c7d0e-guid";
    // The index makes each round's content distinct, so a mix-up between the moved files would be
    // noticed.
    const std::string bytes = std::string("%PDF\0\xFF", 6) + std::to_string(at);
    std::ofstream(finished, std::ios::binary) << bytes;
    auto moved = move_download(folder, "report.pdf", finished);
    ASSERT_TRUE(moved) << moved.error();
    // "report.pdf" is already taken, so round 0 gets "report (1).pdf" and round 1 "report
    // (2).pdf".
    const std::string name = "report (" + std::to_string(at + 1) + ").pdf";
    EXPECT_EQ(*moved, folder / name);
    EXPECT_EQ(read_file(*moved), bytes);
    EXPECT_FALSE(std::filesystem::exists(finished));
    expected.push_back(name);
    // The second source lies outside `home`, so it has to be removed here.
    if (at > 0) std::filesystem::remove_all(unfinished);
  }
  std::ranges::sort(expected);
  EXPECT_EQ(names_in(folder), expected);
  // A missing source is neither a taken name nor another file system, so the move gives up at once
  // with an error.
  EXPECT_FALSE(move_download(folder, "gone.txt", home / "unfinished" / "no-such-file"));
}

}  // namespace
}  // namespace elvast
