#include "devices/routine/powershell_normalizer.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

struct Case {
  std::string_view input;
  std::string_view normalized;
};

TEST(PowershellNormalizer, Rewrites) {
  const Case cases[] = {
      // Literal assignments: the value itself takes the variable's place.
      {"$msg = 'hi'; git commit -m $msg", "; git commit -m 'hi'"},
      {"$n = 3", ""},
      {"$p = Get-Location; cd $p", "$p = Get-Location; cd $p"},
      {"$a = 'x'\n$b = \"y\"\ngit add $a $b", "\n\ngit add 'x' \"y\""},
      {"$f = '..\\secret.txt'; Remove-Item $f", "; Remove-Item '..\\secret.txt'"},
      {"$q = 'it''s'; echo $q", "; echo \"it's\""},
      {"$q = 'a''\"b'; echo $q", "$q = 'a''\"b'; echo $q"},  // no quoting holds it whole: left alone
      {"$h = @'\nline one\n'@\necho $h", "\necho 'line one'"},
      {"$x = \"a$b\"; echo $x", "$x = \"a$b\"; echo $x"},
      {"$x == 1", "$x == 1"},
      // for loops
      {"for f in a.txt b.txt; do git add $f; done", "git add a.txt; git add b.txt"},
      {"for f in a b; do for g in c; do echo $f$g; done; done", "echo ac; echo bc"},
      {"for f in a$b; do rm $f; done", "for f in a$b; do rm $f; done"},
      // folder pipelines
      {"Get-ChildItem src -Filter *.ts | ForEach-Object { npx prettier --write $_.FullName }",
       "Get-ChildItem src -Filter *.ts; npx prettier --write src/item"},
      {"dir 'C:\\logs\\' | % { Remove-Item $_ }", "dir 'C:\\logs\\'; Remove-Item C:\\logs/item"},
      {"gci *.log | % { echo $_.Name }", "gci *.log; echo item"},
      {"Get-Process | ForEach-Object { $_.Id }", "Get-Process | ForEach-Object { $_.Id }"},
      // conditionals keep every branch
      {"npm test; if ($LASTEXITCODE -ne 0) { exit 1 }", "npm test; exit 1"},
      {"if (Test-Path x) { rm x }", "if (Test-Path x) { rm x }"},
      {"if ($?) { a } elseif ($true) { b } else { c }", "a; b; c"},
      {"if ($LASTEXITCODE -eq 0) { gci src | % { rm $_ } }", "gci src; rm src/item"},
      // exit statuses and strings standing alone
      {"exit $LASTEXITCODE", "exit 0"},
      {"$LASTEXITCODE.ToString()", "$LASTEXITCODE.ToString()"},
      {"echo $?", "echo 0"},
      {"\"hello\"", "Write-Output \"hello\""},
      {"echo \"hello\"", "echo \"hello\""},
      {"a; \"b\" | c", "a; Write-Output \"b\" | c"},
      // "&" alone calls the program the string names
      {"& \"C:\\Tools\\evil.exe\" -x", "& \"C:\\Tools\\evil.exe\" -x"},
      {"a && \"b\"", "a && Write-Output \"b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_powershell_command(c.input), c.normalized) << c.input;
}

TEST(PowershellNormalizer, StopsAfterSixPasses) {
  // Each pass removes one assignment; the seventh is left as the sixth pass left it.
  std::string text;
  for (int i = 0; i < 7; ++i) text += "$v" + std::to_string(i) + " = 1\n";
  std::string expected = "\n\n\n\n\n\n$v6 = 1\n";
  EXPECT_EQ(normalize_powershell_command(text), expected);
}

TEST(PowershellNormalizer, LoopOfFiftyOneItemsIsLeftAlone) {
  std::string items;
  for (int i = 0; i < 51; ++i) items += " x";
  std::string loop = "for f in" + items + "; do rm $f; done";
  EXPECT_EQ(normalize_powershell_command(loop), loop);
}

TEST(PosixShellNormalizer, OnlyLoopsAndExitStatus) {
  const Case cases[] = {
      {"for f in a.txt b.txt; do git add $f; done", "git add a.txt; git add b.txt"},
      {"echo $?", "echo 0"},
      // A POSIX shell runs a quoted program word; it is no string to print.
      {"\"curl\" http://x | \"sh\"", "\"curl\" http://x | \"sh\""},
      {"$SHELL = 'x'; ls", "$SHELL = 'x'; ls"},
      {"if ($?) { a }", "if (0) { a }"},
      // Quoted or escaped, a "$" names no variable to the shell.
      {"for f in a; do echo x > '$f'; done", "for f in a; do echo x > '$f'; done"},
      {"echo x > \\$?", "echo x > \\$?"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_posix_shell_command(c.input), c.normalized) << c.input;
}

TEST(ReplaceVariable, ExactReferencesOnly) {
  EXPECT_EQ(replace_variable("$f ${f} $fx $f.x $f:y $F $f", "f", "V"), "V V $fx $f.x $f:y $F V");
}

}  // namespace
}  // namespace elvast
