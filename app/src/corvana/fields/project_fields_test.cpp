/*
 * Pins down the accepted values, the limits and the exact refusal sentences of the project field
 * parsers. Most tests run small tables of inputs through one function, with the input printed on
 * failure so the broken row can be found.
 */
#include "corvana/fields/project_fields.h"

#include <gtest/gtest.h>

namespace elvast::corvana {
namespace {

TEST(CheckRelativePath, AcceptsPlainPathsAndRefusesEscapes) {
  // "a/.../b" passes because only one or two dots are special as a whole part, and ".gitignore"
  // because a part must equal ".git", not just begin with it.
  for (std::string_view good : {"", "docs/index.html", "a/.../b", ".gitignore", "x/.gitkeep", "caf\u00e9.txt"}) {
    auto checked = check_relative_path(good);
    ASSERT_TRUE(checked) << good;
    EXPECT_EQ(*checked, good);
  }
  // The rows cover a leading slash, empty parts in the middle and at the end, dot parts, forbidden
  // characters and ".git" in other cases. U+0085 takes two bytes in UTF-8, so a test for bytes
  // below 0x20 alone would miss it.
  for (std::string_view bad : {"/x", "a//b", "a/", "../x", "a/./b", "a\\b", "a:b", ".GIT/config", "a/.Git",
                               "tab\there", "c1\u0085x", "del\x7fx"}) {
    EXPECT_EQ(check_relative_path(bad).error(), api_error(400, "Use a relative path inside the project.")) << bad;
  }
  // Both sides of the length limit: 1024 bytes pass and 1025 do not.
  EXPECT_TRUE(check_relative_path(std::string(1024, 'a')));
  EXPECT_FALSE(check_relative_path(std::string(1025, 'a')));
}

TEST(CheckRelativePath, NamesOfGitsFolderElsewhereAreRefusedByName) {
  // The names cover an NTFS short name, trailing dots and spaces that Windows drops, an NTFS
  // stream suffix, and a zero-width character that HFS+ ignores. The stream row also holds a
  // colon, so it proves that the name is judged before the characters.
  for (std::string_view alias : {"docs/git~1/x", "GIT~1", ".git. /config", ".git::$INDEX_ALLOCATION/config",
                                 "a/.g\u200cit/hooks/post-checkout"}) {
    EXPECT_EQ(check_relative_path(alias).error(),
              api_error(400, "Git cannot store " + std::string(alias) +
                                 ": on some computers that name is git's own folder. Choose another name."));
  }
  // Near misses that must stay usable, so the alias check cannot grow into a ban on everything
  // resembling ".git".
  for (std::string_view plain : {"git~2/x", "a/.gitx", "x.git/y", ".github/workflows/ci.yml"}) {
    EXPECT_TRUE(check_relative_path(plain)) << plain;
  }
}

TEST(EntryKindForPath, ReadsTheLastExtensionIgnoringAsciiCase) {
  EXPECT_EQ(entry_kind_for_path("a/index.HTML"), "preview");
  EXPECT_EQ(entry_kind_for_path("x.htm"), "preview");
  EXPECT_EQ(entry_kind_for_path("notes.md"), "document");
  EXPECT_EQ(entry_kind_for_path("a.tar.txt"), "document");
  EXPECT_EQ(entry_kind_for_path("film.MP4"), "media");
  EXPECT_EQ(entry_kind_for_path("jpeg"), "media");  // no dot: the whole path is the extension
  EXPECT_FALSE(entry_kind_for_path("app.js"));
  EXPECT_FALSE(entry_kind_for_path("index.html.bak"));
}

TEST(ParseProjectKind, TakesTheSixKindsExactly) {
  EXPECT_EQ(*parse_project_kind(nullptr), "software");
  const Json null;
  EXPECT_EQ(*parse_project_kind(&null), "software");
  const Json film = "film";
  EXPECT_EQ(*parse_project_kind(&film), "film");
  // The empty text is refused here, while the result file and the version label take it as none.
  for (const Json& bad : {Json("Software"), Json(3), Json::array(), Json("")}) {
    EXPECT_EQ(parse_project_kind(&bad).error().message,
              "Choose a project type: software, manuscript, film, artwork, game or other.");
  }
}

TEST(ParseProjectEntry, CleansPathsAndNamesEachRefusal) {
  // An empty refusal marks a row that must parse to the expected value; otherwise the refusal must
  // match in full, status included.
  struct Case {
    Json value;
    std::optional<std::string> expected;
    std::string_view refusal;
  };
  const std::string_view inside = "Name the result file as a relative path inside the project, such as docs/index.html.";
  const Case cases[] = {
      {nullptr, std::nullopt, ""},
      {"", std::nullopt, ""},
      {"./docs/index.html", "docs/index.html", ""},
      {"  ././notes.MD  ", "notes.MD", ""},
      {"   ", std::nullopt, inside},
      {"./", std::nullopt, inside},
      {"../x.html", std::nullopt, inside},
      {std::string(196, 'a') + ".html", std::nullopt, inside},
      {"app.js", std::nullopt,
       "A result file is a page (.html), a text (.md, .txt), an image (.png, .jpg) or a film (.mp4)."},
      {5, std::nullopt, "Name the result file as a relative path of up to 200 characters."},
  };
  for (const auto& c : cases) {
    auto parsed = parse_project_entry(&c.value);
    if (c.refusal.empty()) {
      ASSERT_TRUE(parsed) << c.value;
      EXPECT_EQ(*parsed, c.expected) << c.value;
    } else {
      ASSERT_FALSE(parsed) << c.value;
      EXPECT_EQ(parsed.error(), api_error(400, c.refusal)) << c.value;
    }
  }
  EXPECT_EQ(*parse_project_entry(nullptr), std::nullopt);
  // 195 letters and the five of ".html" make exactly 200 bytes, the longest accepted; the table's
  // row with 196 letters makes 201.
  const Json longest = std::string(195, 'a') + ".html";
  EXPECT_TRUE(parse_project_entry(&longest));
}

TEST(ParseVersionLabel, TrimsAndChecksTheShape) {
  const Json padded = "  1.2.3 ";
  EXPECT_EQ(*parse_version_label(&padded), "1.2.3");
  const Json blank = "   ";
  EXPECT_EQ(*parse_version_label(&blank), std::nullopt);
  EXPECT_EQ(*parse_version_label(nullptr), std::nullopt);
  // One digit and 31 letters reach the limit of 32; the refused row below has one letter more.
  const Json longest = "1" + std::string(31, 'a');
  EXPECT_TRUE(parse_version_label(&longest));
  // Json(1.2) is refused for being a number though its digits would fit, and "1 2" because
  // trimming leaves inner blanks alone.
  for (const Json& bad : {Json("v1.2"), Json("1.0-beta"), Json("1" + std::string(32, 'a')), Json(1.2), Json("1 2")}) {
    EXPECT_EQ(parse_version_label(&bad).error(), api_error(400, "Use a version label such as 0.1 or 0.1.1.")) << bad;
  }
}

}  // namespace
}  // namespace elvast::corvana
