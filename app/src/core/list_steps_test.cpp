/*
 * Pins the exact results of the list steps, and of the artifact and catalogue records built on the
 * same Json type, by comparing dumped text or whole vectors. Most inputs put a matching item
 * beside near misses, so a rule that became too loose or too strict changes the result. The
 * template steps are driven with local structs and lambdas, which shows that they need nothing
 * from an item beyond its accessors.
 */
#include "core/list_steps.h"

#include <gtest/gtest.h>

#include "core/api_error.h"
#include "core/artifact.h"
#include "core/package_action.h"

namespace elvast {
namespace {

TEST(SharedRecordForms, ArtifactManifestKeysInByteOrderAndNumericBytes) {
  Artifact artifact{"art-1", {}};
  // "b.js" goes in before "a.css", so the expected text shows sorting by key and not insertion
  // order.
  artifact.manifest["b.js"] = FileFingerprint{"bb", 3};
  artifact.manifest["a.css"] = FileFingerprint{"aa", 0};
  EXPECT_EQ(artifact_json(artifact).dump(),
            R"({"id":"art-1","manifest":{"a.css":{"bytes":0,"sha256":"aa"},"b.js":{"bytes":3,"sha256":"bb"}}})");
  auto fingerprints = fingerprint_files({{"index.html", "abc"}, {"empty", ""}});
  EXPECT_EQ(fingerprints.at("index.html"),
            (FileFingerprint{"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 3}));
  // An empty file still gets an entry, with a size of 0.
  EXPECT_EQ(fingerprints.at("empty").bytes, 0u);
}

TEST(SharedRecordForms, ActionsAndCatalogueFields) {
  Json entry = {{"id", "notes"}};
  set_catalogue_entry_fields(entry,
                             "installed",
                             {PackageAction::open, PackageAction::install, PackageAction::update, PackageAction::remove},
                             std::nullopt);
  // The dump lists keys in byte order, while the actions array keeps the order in which it was
  // passed.
  EXPECT_EQ(entry.dump(),
            R"({"actions":["open","install","update","remove"],"destination":null,"id":"notes","state":"installed"})");
  // A second call on the same entry must replace the earlier values: the four actions give way to
  // an empty array and the null destination to text.
  set_catalogue_entry_fields(entry, "available", {}, "https://example.test/");
  EXPECT_EQ(entry["actions"], Json::array());
  EXPECT_EQ(entry["destination"], "https://example.test/");
}

TEST(ListSteps, FirstExistingRecordStopsAtTheFirstHitOrFailure) {
  std::vector<std::string> asked;
  auto lookup = [&](const std::string& id) -> std::expected<bool, ApiError> {
    // Recording each id asked for lets the test see where the search stopped, which the result
    // alone would not show.
    asked.push_back(id);
    if (id == "broken") return std::unexpected(api_error(500, "store"));
    return id == "c" || id == "d";
  };
  EXPECT_EQ(first_existing_record({"a", "b", "c", "d"}, lookup).value(), "c");
  // "d" exists too but is not asked for, because the hit on "c" ends the search.
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(first_existing_record({}, lookup).value(), std::nullopt);
  // "broken" comes before "c", so its error is returned even though a later id exists.
  EXPECT_EQ(first_existing_record({"a", "broken", "c"}, lookup).error().message, "store");
}

TEST(ListSteps, AgentsAndJobs) {
  struct Agent {
    std::string id, name;
  };
  // The third name needs lower-casing beyond ASCII. It becomes "ägypten", which contains "ägy" but
  // not "ag", so each search finds one agent.
  std::vector<Agent> agents{{"1", "Agent"}, {"2", "Builder"}, {"3", "ÄGYPTEN"}};
  EXPECT_EQ(agents_matching_search(agents, "ag", [](auto& a) { return a.id; }, [](auto& a) { return a.name; }),
            std::vector<std::string>{"1"});
  EXPECT_EQ(agents_matching_search(agents, "ägy", [](auto& a) { return a.id; }, [](auto& a) { return a.name; }),
            std::vector<std::string>{"3"});

  struct Job {
    std::string state;
    std::optional<std::string> name;
  };
  // One job for each outcome: two are dropped for their state, "queued" for its missing name, and
  // "running" is kept.
  std::vector<Job> jobs{{"failed", "a"}, {"running", "b"}, {"canceled", "c"}, {"queued", std::nullopt}};
  // The state accessor returns by value and the name accessor by reference, so both kinds are
  // exercised.
  EXPECT_EQ(names_of_jobs_in_flight(jobs, [](auto& j) { return j.state; }, [](auto& j) -> auto& { return j.name; }),
            std::vector<std::string>{"b"});
}

TEST(ListSteps, QueryParameterValues) {
  // The empty piece between the two "&" adds no value to the result.
  EXPECT_EQ(query_param_values("a=1&&b=2&a=3", "a"), (std::vector<std::string>{"1", "3"}));
  // A name without "=" counts as present with an empty value.
  EXPECT_EQ(query_param_values("flag&x=1", "flag"), std::vector<std::string>{""});
  EXPECT_EQ(query_param_values("x+y=%41", "x y"), std::vector<std::string>{"A"});
  // Names are matched case-sensitively, so "A" does not answer for "a".
  EXPECT_EQ(query_param_values("A=1", "a"), std::vector<std::string>{});
}

TEST(ListSteps, JsonFiltersAndMappings) {
  // The last event is a check without "data"; it must yield null and not be dropped like the note.
  std::vector<Json> events{{{"kind", "check"}, {"data", {{"ok", true}}}}, {{"kind", "note"}}, {{"kind", "check"}}};
  EXPECT_EQ(check_results(events).dump(), R"([{"ok":true},null])");
  EXPECT_EQ(data_record_fields({{"id", 1}, {"revision", "r"}, {"createdAt", "c"}, {"updatedAt", "u"}, {"title", "t"}}).dump(),
            R"({"title":"t"})");
  EXPECT_EQ(collection_counts({{"todo", 2}, {"done", 0}}).dump(),
            R"([{"name":"done","records":0},{"name":"todo","records":2}])");
  // One complete value, one whose id is a number and whose title is absent, and one that is not an
  // object: the last two must still produce an entry each.
  std::vector<Json> values{{{"id", "a"}, {"title", "First"}}, {{"id", 7}}, "text"};
  EXPECT_EQ(ids_of_values(values), (std::vector<std::string>{"a", "", ""}));
  EXPECT_EQ(linked_record_lines(values, "  "), (std::vector<std::string>{"  - [[First]]", "  - [[]]", "  - [[]]"}));
  EXPECT_EQ(tool_call_results({{"r1", "v2"}}).dump(), R"([{"id":"r1","revision":"v2"}])");
  // The text that does not parse leaves null in the middle, so the later document keeps its index.
  EXPECT_EQ(activity_documents({R"({"a":1})", "not json", "[]"}).dump(), R"([{"a":1},null,[]])");
  // The first source already has an origin, which is overwritten; the second gains one.
  std::vector<Json> sources{{{"id", "s"}, {"origin", "search"}}, {{"id", "t"}}};
  mark_prepared_sources(sources);
  EXPECT_EQ(sources[0]["origin"], "agent preparation");
  EXPECT_EQ(sources[1]["origin"], "agent preparation");
}

TEST(ListSteps, TextSteps) {
  // "  Stop-VM x;; " is trimmed to "Stop-VM x;;" before its semicolons go; ";" and "" end up empty
  // and are dropped.
  EXPECT_EQ(command_statements({"  Stop-VM x;; ", ";", "", " Start-VM y "}),
            (std::vector<std::string>{"Stop-VM x", "Start-VM y"}));
  // The first two ports move up by one. The rest must come back unchanged: 65535 has no successor,
  // "-1", "9x" and the empty number do not parse, and the last is another flag.
  EXPECT_EQ(shift_debugging_port({"--remote-debugging-port=9222", "--remote-debugging-port=+80",
                                  "--remote-debugging-port=65535", "--remote-debugging-port=-1",
                                  "--remote-debugging-port=9x", "--remote-debugging-port=", "--headless"}),
            (std::vector<std::string>{"--remote-debugging-port=9223", "--remote-debugging-port=81",
                                      "--remote-debugging-port=65535", "--remote-debugging-port=-1",
                                      "--remote-debugging-port=9x", "--remote-debugging-port=", "--headless"}));
}

}  // namespace
}  // namespace elvast
