/*
 * Gives notes tests one project's page and short helpers to read, edit and trash its blocks.
 * Blocks are addressed by section name, from which the same id function as in the production code
 * derives the record id. A test has to call ensure before it uses a block.
 */
#pragma once
// Test fixture: a real store and the notes page of one project.
#include <string>

#include "memory/project_notes/notes_model.h"
#include "memory/project_notes/notes_page.h"
#include "memory/reads/record_read.h"
#include "memory/records/memory_test_fixture.h"
#include "memory/records/record_trash.h"

namespace elvast::memory {

class NotesTest : public MemoryTest {
 protected:
  static constexpr std::string_view kProject = "prj_notes";

  std::string page_id() const { return notes_page_id(kProject); }
  // Uses EXPECT because gtest's ASSERT works only in functions returning void; a failure is
  // recorded and a null Json returned.
  Json ensure(const std::optional<std::string>& request = std::nullopt) {
    auto page = ensure_project_notes_page(*store_, kProject, "Tasks", request, std::nullopt);
    EXPECT_TRUE(page) << page.error().message;
    return page ? *page : Json();
  }
  Json read(std::string_view record_id) {
    auto found = get_record(*store_, record_id);
    EXPECT_TRUE(found) << found.error().message;
    return found ? *found : Json();
  }
  std::string block_id(std::string_view section) const { return notes_block_id(page_id(), section); }
  std::string body_of(std::string_view section) { return read(block_id(section))["body"].get<std::string>(); }
  void person_edits(std::string_view section, std::string_view body) {
    ASSERT_TRUE(update(block_id(section), Json{{"body", body}}));
  }
  void trash(std::string_view record_id) {
    // Looks up the current revision just before deleting, so earlier writes do not make the call
    // stale.
    ASSERT_TRUE(delete_record(*store_, record_id, row(record_id).revision, kPerson));
  }
  // The sections of the page's direct children, in page order.
  std::vector<std::string> sections() {
    std::vector<std::string> found;
    const Json page = read(page_id());
    for (const Json& child : page["children"]) {
      // Children without a section, such as run entries, are left out.
      if (child["props"].contains("section")) found.push_back(child["props"]["section"]);
    }
    return found;
  }
};

}  // namespace elvast::memory
