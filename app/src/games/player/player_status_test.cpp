/*
 * Checks how status text is read and written, and how a reported position is compared with
 * `save.json`. The tests start from one minimal valid text and change one thing at a time, so a
 * refusal has a single cause.
 */
#include "games/player/player_status.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/temp_folder.h"

namespace elvast {
namespace {

// Leaves out the three optional fields and carries one unknown key, so it shows both the defaults
// and that extra keys are ignored.
constexpr std::string_view kMinimal =
    R"({"contract":1,"state":"exited","pack":{"version":7,"label":"Seven"},"engine":"e","display":"d",)"
    R"("renderer":"r","position":[1,2,0.5],"frames":12,"extra":true})";

// `saved` stays unset here, so the check goes on to the file unless a test changes the status.
Status exited_at(double x, double y, double z) {
  Status status = read_player_status_text(kMinimal).value();
  status.position = {x, y, z};
  return status;
}

TEST(PlayerStatus, ReadsOptionalFieldsAsAbsentAndReportsEveryField) {
  auto status = read_player_status_text(kMinimal);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->adapter, "");
  EXPECT_EQ(status->saved, std::nullopt);
  EXPECT_EQ(status->save_error, std::nullopt);
  EXPECT_EQ(player_status_json(*status).dump(),
            R"({"adapter":"","contract":1,"display":"d","engine":"e","frames":12,"pack":{"label":"Seven","version":7},)"
            R"("position":[1.0,2.0,0.5],"renderer":"r","saveError":null,"saved":null,"state":"exited"})");
}

TEST(PlayerStatus, AnythingThatDoesNotFitReadsAsNoStatus) {
  std::string no_frames(kMinimal);
  // The 12 characters include the leading comma, so the rest is still valid JSON and only the
  // missing field can cause the refusal.
  no_frames.replace(no_frames.find(R"(,"frames":12)"), 12, "");
  std::string two_numbers(kMinimal);
  two_numbers.replace(two_numbers.find("[1,2,0.5]"), 9, "[1,2]");
  std::string twice(kMinimal);
  // Inserted right after the opening brace, this makes "state" appear twice.
  twice.insert(1, R"("state":"ready",)");
  std::string trailing(kMinimal);
  trailing += "x";
  for (const std::string& text : {no_frames, two_numbers, twice, trailing, std::string("{")}) {
    EXPECT_FALSE(read_player_status_text(text)) << text;
  }
  EXPECT_FALSE(read_player_status("/nonexistent/status.json"));
}

class SavedPositionTest : public ::testing::Test {
 protected:
  // The stream truncates the old file and closes at the end of the statement, so each check sees
  // just the new text.
  void save(std::string_view text) { std::ofstream(folder_ / "save.json") << text; }
  std::string reason(const Status& status) { return check_saved_position(status, folder_.path()).value_or("passes"); }
  TempFolder folder_;
};

TEST_F(SavedPositionTest, ComparesEachCoordinateWithinTolerance) {
  save(R"({"position":[1,2.0005,3],"other":"kept"})");
  EXPECT_EQ(reason(exited_at(1, 2, 3)), "passes");
  // The difference equals the tolerance exactly, and the comparison is strict, so it fails.
  save(R"({"position":[0,0,0.002]})");
  EXPECT_EQ(reason(exited_at(0, 0, 0)), "the save on disk does not hold the position the room reported");
}

TEST_F(SavedPositionTest, GivesTheFirstReasonThatApplies) {
  Status ready = exited_at(0, 0, 0);
  ready.state = "ready";
  EXPECT_EQ(reason(ready), "the room did not report that it exited");
  Status failed = exited_at(0, 0, 0);
  failed.saved = false;
  failed.save_error = "";
  EXPECT_EQ(reason(failed), "the room could not write its save (unknown error)");
  failed.save_error = "disk full";
  EXPECT_EQ(reason(failed), "the room could not write its save (disk full)");
  // No save has been written yet. Only the start is compared, because the system's own error text
  // follows.
  EXPECT_TRUE(reason(exited_at(0, 0, 0)).starts_with("the save file could not be read ("));
  save("not json");
  EXPECT_EQ(reason(exited_at(0, 0, 0)), "the save file is not readable");
  for (const char* text : {R"({"position":"here"})", R"([0,0,0])", R"({"position":[0,0]})", R"({})"}) {
    save(text);
    EXPECT_EQ(reason(exited_at(0, 0, 0)), "the save file holds no position") << text;
  }
  // Three entries satisfy the shape check, so the string is caught later, in the comparison of
  // coordinates.
  save(R"({"position":[0,"0",0]})");
  EXPECT_EQ(reason(exited_at(0, 0, 0)), "the save on disk does not hold the position the room reported");
}

}  // namespace
}  // namespace elvast
