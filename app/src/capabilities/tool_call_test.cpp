/*
 * Checks the byte limit and the error texts of tool_output_text.
 */
#include "capabilities/tool_call.h"

#include <gtest/gtest.h>

namespace elvast::capabilities {
namespace {

TEST(ToolOutputText, ResultsAreCutAndFailuresHidden) {
  // {"t":"…"} is 8 bytes around the text.
  const std::string exact(kToolOutputBytes - 8, 'a');
  // 24,568 letters and 8 bytes around them make exactly 24,576, which is left uncut.
  EXPECT_EQ(tool_output_text(Json{{"t", exact}}).size(), kToolOutputBytes);
  // The euro sign straddles the cut and goes whole.
  const std::string over = std::string(kToolOutputBytes - 7, 'a') + "\u20ac";
  const std::string cut = tool_output_text(Json{{"t", over}});
  EXPECT_TRUE(cut.ends_with("a\u2026")) << cut.substr(cut.size() - 8);
  // Six opening bytes and 24,569 letters make 24,575; the 3-byte ellipsis comes on top, so a cut
  // text can pass the limit, here at 24,578.
  EXPECT_EQ(cut.size(), kToolOutputBytes - 1 + 3);
  EXPECT_EQ(tool_output_text(std::unexpected(api_error(503, "disk on fire"))),
            R"({"error":"Memory on this computer could not complete this. Try once more or tell the person.","status":503})");
  EXPECT_EQ(tool_output_text(std::unexpected(api_error(400, "Name the record by its ID."))),
            R"({"error":"Name the record by its ID.","status":400})");
}

}  // namespace
}  // namespace elvast::capabilities
