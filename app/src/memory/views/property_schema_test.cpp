/*
 * Exercises the schema functions against the fixture's store: first a life cycle of saves and
 * revisions, then refused documents, record values and the actor kept with each event. Refusals
 * are compared as whole errors, so a change to a status or a message text shows up here. Several
 * cases sit right at a limit, with an accepted and a refused value on either side of it.
 */
#include "memory/views/property_schema.h"

#include "memory/records/memory_test_fixture.h"

namespace elvast::memory {
namespace {

using SchemaTest = MemoryTest;

// Wraps a list in the document form that a save expects.
Json properties(Json list) { return Json{{"properties", std::move(list)}}; }

// The steps depend on each other: the page starts without a schema, the first save creates one,
// and the later calls are judged against that revision.
TEST_F(SchemaTest, SavesNormalisedDeclarationsWithRevisionsAndAnEvent) {
  const std::string db = page("Tasks");
  EXPECT_EQ(get_property_schema(*store_, db).value(),
            (Json{{"properties", Json::array()}, {"revision", nullptr}, {"scope", db}}));
  // Covers three normalisations at once: the name loses its spaces, " Open " merges into "Open",
  // and a description of 300 spaces is within the limit but trims to nothing and is left out.
  const Json status = {{"name", " Status "}, {"type", "select"}, {"options", {"Open", " Open ", "Done"}},
                       {"description", std::string(300, ' ')}};
  // The type 3 is not a string, so Due is expected to come back as text.
  const Json saved = save_property_schema(*store_, db, properties(Json::array({status, {{"name", "Due"}, {"type", 3}}})),
                                          std::nullopt, kPerson)
                         .value();
  EXPECT_EQ(saved["properties"],
            Json::array({{{"name", "Status"}, {"options", {"Open", "Done"}}, {"type", "select"}},
                         {{"name", "Due"}, {"type", "text"}}}));
  EXPECT_TRUE(saved.contains("updatedAt"));
  // An empty object is a valid document, so these refusals can come only from the revision check.
  EXPECT_EQ(save_property_schema(*store_, db, Json::object(), std::nullopt, kPerson).error(),
            api_error(428, "Read the database's properties before changing them."));
  EXPECT_EQ(save_property_schema(*store_, db, Json::object(), "stale", kPerson).error(),
            api_error(412, "The database's properties changed elsewhere. Reload them before saving."));
  // Nothing was saved for the scope all, so sending any revision there is a 404 and not a 412.
  EXPECT_EQ(save_property_schema(*store_, "all", Json::object(), "rev", kPerson).error(),
            api_error(404, "This database has no declared properties yet."));
  // With the current revision the same empty object is accepted and clears the declarations.
  EXPECT_EQ(save_property_schema(*store_, db, Json::object(), saved["revision"].get<std::string>(), kPerson).value()["properties"],
            Json::array());
  // Two saves succeeded, and the three refused ones returned before reaching the event.
  EXPECT_EQ(count("SELECT count(*) FROM memory_events WHERE kind='schema.saved' AND record_id IS NULL AND revision IS "
                  "NULL"),
            2);
}

// Every case uses the scope home without a revision. None of them may store anything, or the
// accepted save at the end would get a 428.
TEST_F(SchemaTest, RefusesMalformedDocuments) {
  // Names p0 to p32 make 33 declarations, one more than allowed.
  Json many = Json::array();
  for (int i = 0; i < 33; ++i) many.push_back(Json{{"name", fmt::format("p{}", i)}});
  const struct {
    Json document;
    std::string message;
  } cases[] = {
      {Json{{"properties", Json::array()}, {"scope", "home"}}, "Describe the database's properties as a list."},
      {Json{{"properties", nullptr}}, "Declare up to 32 properties."},
      {properties(many), "Declare up to 32 properties."},
      {properties({{{"name", "a"}, {"kind", "text"}}}), "A property has a name, a type and, for choices, options."},
      {properties({{{"name", std::string(61, 'a')}}}), "Use property names of up to 60 characters."},
      {properties({{{"name", "a\tb"}}}), "Use property names of up to 60 characters."},
      {properties({{{"name", "Status"}}, {{"name", "STATUS"}}}), "The property \u201cSTATUS\u201d is declared twice."},
      {properties({{{"name", "a"}, {"type", "Text"}}}),
       "Property types are text, select, multi, number, checkbox, date, reference."},
      {properties({{{"name", "a"}, {"options", {" "}}}}), "Options are short texts."},
      {properties({{{"name", "a"}, {"type", "multi"}, {"options", Json::array()}}}),
       "Give the choice property \u201ca\u201d its options."},
      {properties({{{"name", "a"}, {"description", std::string(301, 'd')}}}),
       "A property description is up to 300 characters."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(save_property_schema(*store_, "home", c.document, std::nullopt, kPerson).error(), api_error(400, c.message))
        << c.document.dump();
  }
  // Dropping two of the 33 and adding one leaves exactly 32, the largest list accepted.
  many.erase(many.begin(), many.begin() + 2);
  // The name has 62 characters as sent and 60 once its outer tabs are trimmed, so it passes both
  // the length and the control character rule.
  many.push_back(Json{{"name", "\t" + std::string(60, 'x') + "\t"}});
  EXPECT_TRUE(save_property_schema(*store_, "home", properties(many), std::nullopt, kPerson));
}

TEST_F(SchemaTest, RecordPropsMustSuitTheirDeclaredTypes) {
  // Title has no type and is therefore checked as text.
  const Json declared = Json::array({
      {{"name", "Title"}},
      {{"name", "Count"}, {"type", "number"}},
      {{"name", "Done"}, {"type", "checkbox"}},
      {{"name", "Due"}, {"type", "date"}},
      {{"name", "Tags"}, {"type", "multi"}, {"options", {"a", "b"}}},
      {{"name", "Refs"}, {"type", "reference"}},
  });
  ASSERT_TRUE(save_property_schema(*store_, "home", properties(declared), std::nullopt, kPerson));
  // Passing no scope makes the check use the schema of home, which was saved just above.
  const auto check = [&](Json props) {
    return store_->read([&](DbConnection& c) { return check_record_props(*store_, c, std::nullopt, props); });
  };
  // Shows what is let through: a key in another case, a date of the right shape that no calendar
  // has, empty lists, and an undeclared property.
  EXPECT_TRUE(check(Json{{"count", 2.5}, {"Due", "2024-13-45"}, {"Tags", Json::array()}, {"Refs", Json::array()},
                         {"other", "x"}}));
  // A date may carry a time after its tenth character, and a reference may be a single ID outside
  // a list.
  EXPECT_TRUE(check(Json{{"Due", "2024-01-05T10:00"}, {"Refs", id(1)}}));
  // Each record has one misfit. The date is only nine characters long, and the reference has the
  // form of a UUID but uses capital letters.
  const struct {
    Json props;
    std::string message;
  } misfits[] = {
      {Json{{"title", 1}}, "\u201cTitle\u201d is text."},
      {Json{{"Count", "2"}}, "\u201cCount\u201d is a number."},
      {Json{{"done", "true"}}, "\u201cDone\u201d is yes or no."},
      {Json{{"Due", "2024-1-05"}}, "\u201cDue\u201d is a date (YYYY-MM-DD)."},
      {Json{{"Tags", {"c"}}}, "\u201cTags\u201d is a list of: a, b."},
      {Json{{"Refs", {"0F8FAD5B-D9CB-469F-A165-70867728950E"}}}, "\u201cRefs\u201d names records by their IDs."},
  };
  for (const auto& m : misfits) EXPECT_EQ(check(m.props).error(), api_error(400, m.message)) << m.props.dump();
}

// The agent saves first and the person second. The second save has to send the first one's
// revision, and it counts as a save although it declares nothing.
TEST_F(SchemaTest, ASaveIsAttributedToWhoeverMadeIt) {
  const std::string db = page("Tasks");
  const Json status = {{"name", "Status"}, {"type", "text"}};
  const Json saved = save_property_schema(*store_, db, properties(Json::array({status})), std::nullopt, kAgent).value();
  ASSERT_TRUE(save_property_schema(*store_, db, properties(Json::array()), saved["revision"].get<std::string>(), kPerson));
  // The lock is taken once both saves are done, because the query below needs a connection of its
  // own.
  auto held = store_->lock();
  const auto actors = query_text_column(held.connection(),
                                        "SELECT actor FROM memory_events WHERE kind='schema.saved' ORDER BY seq")
                          .value();
  ASSERT_EQ(actors.size(), 2u);
  EXPECT_EQ(parse_json_or_null(actors[0]), actor_json(kAgent));
  EXPECT_EQ(parse_json_or_null(actors[1]), actor_json(kPerson));
}

}  // namespace
}  // namespace elvast::memory
