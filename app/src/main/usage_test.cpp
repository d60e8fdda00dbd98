/*
 * Checks that the usage text names the data folder when it is known, and that without one the note
 * is left out while the --runner entry stays.
 */
#include "main/usage.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(Usage, TheRunnerIsGivenTheDataFolderOfTheWindowedProgram) {
  const std::string text = usage_text(std::filesystem::path("/home/ada/.local/share/com.quorvel.elvast.beta"));
  EXPECT_NE(text.find("elvast --runner <folder>  run as the background runner over the data folder\n"),
            std::string::npos)
      << text;
  // The closing bracket and line end in the pattern show that the path is printed whole.
  EXPECT_NE(text.find("(the windowed program's is /home/ada/.local/share/com.quorvel.elvast.beta)\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("delivery folder"), std::string::npos) << text;

  const std::string unknown = usage_text(std::nullopt);
  EXPECT_EQ(unknown.find("windowed program's is"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("--runner <folder>"), std::string::npos);
}

}  // namespace
}  // namespace elvast
