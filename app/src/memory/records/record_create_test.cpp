/*
 * Exercises record creation and checks the answer, the stored rows and the history event. The
 * cases cover defaults, agents as authors, trees, refusals, property schemas, and the limits on
 * nesting, account and page size, each at the last value that passes and the first that fails.
 * Errors are compared whole, status and text together, so rewording a message in the code breaks a
 * test here.
 */
#include "memory/records/record_create.h"

#include "memory/records/memory_test_fixture.h"
#include "memory/views/property_schema.h"

namespace elvast::memory {
namespace {

using CreateTest = MemoryTest;

// Spaces around the title go, and the two spellings of the tag fold into the one tag work, both in
// the answer and in the memory_tags table.
TEST_F(CreateTest, ANoteByDefaultWithItsFirstEventAndAPersonsProvenance) {
  const Json note = create(Json{{"title", "  Plan  "}, {"tags", {"Work", "work "}}});
  ASSERT_TRUE(note.is_object());
  EXPECT_EQ(note["type"], "note");
  EXPECT_EQ(note["title"], "Plan");
  EXPECT_EQ(note["tags"], Json::array({"work"}));
  EXPECT_EQ(note["position"], "i");
  EXPECT_EQ(note["createdBy"], "person");
  EXPECT_EQ(note["children"], Json::array());
  const auto history = events(note["id"].get<std::string>());
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].kind, "record.created");
  EXPECT_EQ(history[0].revision, note["revision"].get<std::string>());
  EXPECT_FALSE(history[0].base_revision);
  const Json data = parse_json_or_null(history[0].data);
  EXPECT_EQ(data["contentBy"], "person");
  EXPECT_EQ(data["provenance"], (Json{{"body", true}, {"data", true}, {"placement", true}, {"title", true}}));
  EXPECT_EQ(data["title"], "Plan");
  EXPECT_EQ(count("SELECT count(*) FROM memory_tags WHERE tag='work'"), 1);
}

TEST_F(CreateTest, AnAgentsRecordIsUnreviewedAndItsIdIsCutInTheEvent) {
  Actor agent = kAgent;
  // 150 characters go in and the event keeps the first 100, while the row's created_by holds just
  // the label agent.
  agent.id = std::string(150, 'x');
  const std::string id = create_id(Json{{"title", "Draft"}}, agent);
  EXPECT_EQ(row(id).created_by, "agent");
  EXPECT_EQ(last_event_data(id)["contentBy"], "unreviewed");
  EXPECT_EQ(parse_json_or_null(events(id)[0].actor), (Json{{"id", std::string(100, 'x')}, {"kind", "agent"}}));
}

// The heading's afterId names a record this test never makes. Creation still succeeds, because a
// child takes its position from its place in the list and its own afterId is not read.
TEST_F(CreateTest, ATreeIsCreatedWithSpacedPositionsAndOpensWithItsBlocks) {
  const Json tree = create(Json{{"type", "page"},
                                {"title", "Doc"},
                                {"children",
                                 {{{"type", "heading"}, {"body", "H"}, {"afterId", id(99)}},
                                  {{"type", "bullet"}, {"body", "a"}, {"children", {{{"type", "bullet"}, {"body", "b"}}}}},
                                  {{"type", "paragraph"}, {"body", "p"}}}}});
  ASSERT_TRUE(tree.is_object());
  ASSERT_EQ(tree["children"].size(), 3u);
  EXPECT_EQ(tree["children"][0]["position"], "1i");
  EXPECT_EQ(tree["children"][1]["position"], "2i");
  EXPECT_EQ(tree["children"][2]["position"], "3i");
  EXPECT_EQ(tree["children"][0]["data"], (Json{{"level", 1}}));
  EXPECT_EQ(tree["children"][1]["children"][0]["body"], "b");
}

TEST_F(CreateTest, RefusalsWriteNothing) {
  const std::string parent = page("Parent");
  const std::string divider = create_id(Json{{"type", "divider"}, {"parentId", parent}});
  // Well formed apart from its case, so the 400 it meets below pins down that upper-case ids are
  // refused.
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::string kDescribe =
      "Provide a record: type, title, text, fields, properties, tags, a place and optional children.";
  // Several rows show which check wins. A null type is refused rather than read as a missing one,
  // and a paragraph with parentId 7 gets the error about the description, not the one about the
  // top of Memory, as the kind of value is checked before the place.
  const struct {
    Json description;
    ApiError error;
  } cases[] = {
      {Json{{"type", nullptr}, {"title", "x"}}, {400, "Use a record type: folder, page, note, link, image, video, file, "
                                                      "conversation, prompt, instruction, paragraph, heading, bullet, "
                                                      "numbered, checklist, quote, code, divider, embed, query."}},
      {Json{{"title", "x"}, {"colour", "red"}}, {400, kDescribe}},
      {Json{{"type", "paragraph"}}, {400, "A paragraph cannot be placed at the top of Memory."}},
      // A place of the wrong type is refused rather than read as the top or the end.
      {Json{{"type", "paragraph"}, {"parentId", 7}}, {400, kDescribe}},
      {Json{{"title", "x"}, {"parentId", Json::array({parent})}}, {400, kDescribe}},
      {Json{{"title", "x"}, {"parentId", parent}, {"afterId", 7}}, {400, kDescribe}},
      {Json{{"title", "x"}, {"beforeId", Json::object()}}, {400, kDescribe}},
      {Json{{"type", "folder"}, {"title", "f"}, {"parentId", parent}}, {400, "A folder cannot be placed inside a page."}},
      {Json{{"type", "paragraph"}, {"parentId", divider}}, {400, "A paragraph cannot be placed inside a divider."}},
      {Json{{"title", "x"}, {"id", upper}}, {400, "Use a UUID for a chosen record ID."}},
      {Json{{"title", "x"}, {"id", parent}}, {409, "That record ID is already in use."}},
      {Json{{"title", "x"}, {"body", nullptr}}, {400, "Text can be at most 512 KiB."}},
      {Json{{"title", "x"}, {"body", std::string(524'289, 'a')}}, {400, "Text can be at most 512 KiB."}},
      {Json{{"title", "x"}, {"children", Json::object()}}, {400, "Children are a list of records."}},
      {Json{{"title", "x"}, {"children", {{{"type", "folder"}, {"title", "f"}}}}},
       {400, "A folder cannot be placed inside a note."}},
      {Json{{"title", "x"}, {"parentId", id(5)}}, {404, "Record not found in your Memory."}},
      {Json{{"type", "file"}, {"title", "x"}}, {400, "Upload the file first, then create its record with the blob ID."}},
      {Json{{"title", "x"}, {"blobId", "b"}}, {400, "Only images, videos and files carry a blob."}},
  };
  // Taken after the parent and divider are set up, so the comparison after the loop sees only what
  // the refused calls left behind. The note with a folder as its child is written before that
  // child is refused, so this also proves the rollback.
  const auto before = count("SELECT count(*) FROM memory_records");
  for (const auto& c : cases) {
    EXPECT_EQ(create_record(*store_, c.description, kPerson).error(), c.error) << c.description.dump();
  }
  EXPECT_EQ(count("SELECT count(*) FROM memory_records"), before);
  // 512 KiB is 524288 bytes: exactly that many pass, and one more was refused above.
  EXPECT_TRUE(create_record(*store_, Json{{"title", "x"}, {"body", std::string(524'288, 'a')}}, kPerson));
}

TEST_F(CreateTest, NestingStopsAtThirtyTwoLevels) {
  std::string parent = page("Level 1");
  // Builds a chain of 31 pages, so the parent of Level 32 has 30 ancestors and 30 > 30 does not
  // refuse it. The parent of Level 33 has 31, which does.
  for (int level = 2; level <= 31; ++level) parent = page(fmt::format("Level {}", level), parent);
  const std::string deepest = page("Level 32", parent);  // its parent has 30 ancestors
  ASSERT_FALSE(deepest.empty());
  EXPECT_EQ(create_record(*store_, Json{{"title", "Level 33"}, {"parentId", deepest}}, kPerson).error(),
            api_error(400, "Records can be nested at most 32 levels deep."));
}

TEST_F(CreateTest, TheAccountHoldsAtMostTwoHundredThousandRecords) {
  // The rows go straight into the table, numbered 1 to 199999, which leaves room for exactly one
  // more without running that many creations.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<199999) "
       "INSERT INTO memory_records(id,account_id,type,title,position,revision,created_at,updated_at,created_by,"
       "updated_by) SELECT 'filler-'||i,'me','note','t','i','r','x','x','person','person' FROM n");
  const ApiError full = api_error(413, "Your Memory holds 200000 records. Delete some before adding more.");
  // The page alone would fit, so the check before the insert passes; the paragraph makes 200001
  // and the check after it refuses. The count below shows that the page was undone as well.
  EXPECT_EQ(create_record(*store_, Json{{"type", "page"}, {"title", "p"}, {"children", {{{"type", "paragraph"}}}}},
                          kPerson)
                .error(),
            full);
  EXPECT_EQ(count("SELECT count(*) FROM memory_records"), 199999);
  EXPECT_TRUE(create_record(*store_, Json{{"title", "last"}}, kPerson));
  EXPECT_EQ(create_record(*store_, Json{{"title", "one more"}}, kPerson).error(), full);
}

TEST_F(CreateTest, APageHoldsAtMostFiveThousandBlocksAndRecords) {
  Json children = Json::array();
  // With the page itself this makes 5000 records, the most one creation takes, and it also fills
  // the page: the single paragraph added next is refused.
  for (int i = 0; i < 4999; ++i) children.push_back(Json{{"type", "paragraph"}});
  const std::string doc = create_id(Json{{"type", "page"}, {"title", "Big"}, {"children", children}});
  ASSERT_FALSE(doc.empty());
  EXPECT_EQ(create_record(*store_, Json{{"type", "paragraph"}, {"parentId", doc}}, kPerson).error(),
            api_error(413, "A page can hold at most 5000 blocks and records."));
  // 5001 children and their page exceed the creation limit, so the counter ends the walk and the
  // message differs from the one for a full page.
  children.push_back(Json{{"type", "paragraph"}});
  children.push_back(Json{{"type", "paragraph"}});
  EXPECT_EQ(create_record(*store_, Json{{"type", "page"}, {"title", "Bigger"}, {"children", children}}, kPerson).error(),
            api_error(413, "Create at most 5000 records at once."));
}

TEST_F(CreateTest, PropsAreCheckedAgainstTheParentsSchema) {
  const std::string db = page("Tasks");
  const Json status = {{"name", "Status"}, {"type", "select"}, {"options", {"Open", "Done"}}};
  ASSERT_TRUE(save_property_schema(*store_, db, Json{{"properties", Json::array({status})}}, std::nullopt, kPerson));
  // Later is not among the options saved on the parent. The next call writes the key as STATUS and
  // passes, so the property's name matches in another case.
  EXPECT_EQ(create_record(*store_, Json{{"title", "t"}, {"parentId", db}, {"props", {{"status", "Later"}}}}, kPerson)
                .error(),
            api_error(400, "\u201cStatus\u201d is one of: Open, Done."));
  EXPECT_TRUE(create_record(*store_, Json{{"title", "t"}, {"parentId", db}, {"props", {{"STATUS", "Open"}}}}, kPerson));
  // Blocks are never checked, and the top level uses the home schema (none).
  EXPECT_TRUE(create_record(*store_, Json{{"title", "t"}, {"props", {{"status", "Later"}}}}, kPerson));
}

}  // namespace
}  // namespace elvast::memory
