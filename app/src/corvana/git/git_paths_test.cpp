/*
 * Runs the two path predicates over tables of spellings, those they must match beside close ones
 * they must not. The expectations do not stop a test, and each prints its own name, so one failing
 * row does not hide the rest.
 */
#include "corvana/git/git_paths.h"

#include <gtest/gtest.h>

namespace elvast::corvana {
namespace {

// The names git itself refuses (verify_path with core.protectNTFS and
// core.protectHFS), and near misses it takes.
TEST(GitPaths, NamesOfGitsOwnFolderOnEveryFileSystem) {
  // ".git\xff" matches because 0xff cannot start a UTF-8 sequence: reading stops there with all
  // four characters already matched.
  for (std::string_view alias : {".git", ".GIT", ".Git", "git~1", "GIT~1", ".git.", ".git..", ".git ", ".git . ",
                                 "git~1.", "git~1 ", ".git::$INDEX_ALLOCATION", ".git:stream", "GIT~1:$DATA",
                                 ".g\u200cit", "\u200d.git", ".git\u200e", ".\u202agit\u202e", ".gi\u206at",
                                 "\ufeff.GIT", ".git\xff", "x\\.git", "x\\git~1\\y"}) {
    EXPECT_TRUE(names_git_folder(alias)) << alias;
  }
  // U+200B lies just below the ignored range that starts at U+200C, and "git~10" leaves "0" after
  // the stem, which is neither dot, space nor colon.
  for (std::string_view plain : {"git", "git~2", "git~10", "git~1x", ".gitx", ".git-x", ".gitignore", "x.git",
                                 "..git", ".git\u00e9", ".gi\u00fft", "\u200b.git", ".g\u200cit2", ".gi", ".git~1"}) {
    EXPECT_FALSE(names_git_folder(plain)) << plain;
  }
}

TEST(GitPaths, PathsGitRefusesToStore) {
  struct Case {
    std::string_view path;
    bool link;
    bool refused;
  };
  // "gi7eb~12" is five stem characters, the tilde and two digits, eight in all; "gi7ebz~1" fails
  // on its sixth character.
  const Case cases[] = {
      {"a/b.txt", false, false},         {"a//b", false, true},          {"a/./b", false, true},
      {"../a", false, true},             {"a/", false, true},            {"x/git~1/y", false, true},
      {"x/.GIT", false, true},           {".gitmodules", false, false},  {".gitmodules", true, true},
      {"a/.GITMODULES", true, true},     {"a/.gitmodules.", true, true}, {"gitmod~1", true, true},
      {"gitmod~5", true, false},         {"gi7eba~9", true, true},       {"gi7eb~12", true, true},
      {".gitmodules\u200c", true, true}, {".gitmodules/x", true, true}, {".gitignore", true, false},
      {"gi7ebz~1", true, false},         {"gitmodules", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(git_refuses_path(c.path, c.link), c.refused) << c.path << " link " << c.link;
}

}  // namespace
}  // namespace elvast::corvana
