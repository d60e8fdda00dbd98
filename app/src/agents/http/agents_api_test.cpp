/*
 * Drives route_agents_api directly with hand-built requests and checks the status, JSON body and
 * ETag that come back. Tests pass the revision from one reply into the next change, so the steps
 * inside a test depend on their order, and a change sent with a spent revision is expected to
 * answer 412. Rows are also counted in the database where a reply alone could not show whether
 * something was made twice. The refusal tables compare exact messages, so rewording one in the API
 * means changing it here too.
 */
#include "agents/http/agents_api.h"

#include <gtest/gtest.h>

#include "agents/store/agents_test_fixture.h"
#include "core/json_reader.h"
#include "memory/records/record_create.h"

namespace elvast::agents {
namespace {

// Status stays 0 when no route took the path, so a later comparison fails on the number. Body
// stays null for an empty response such as 204, and etag keeps its quotes as sent.
struct Reply {
  std::uint16_t status = 0;
  Json body;
  std::string etag;
};

class AgentsApi : public AgentsTest {
 protected:
  // Takes the revision bare and adds the quotes If-Match needs. An empty string still sends a
  // header holding just two quotes, which is a different case from nullopt, where no header goes
  // out at all.
  Reply call(std::string_view method, std::string_view path, const Json& body = nullptr,
             std::optional<std::string> revision = std::nullopt) {
    shell::SchemeRequest request;
    request.method = method;
    request.url = "memory://localhost" + std::string(path);
    // Null means no body. Json::object() is not null and is sent as "{}", which the refusal for
    // the whole Canvas relies on.
    if (!body.is_null()) request.body = body.dump();
    if (revision) request.headers.emplace_back("If-Match", "\"" + *revision + "\"");
    auto response = route_agents_api(*store_, request);
    EXPECT_TRUE(response) << path;
    // EXPECT_TRUE only records the failure, so this return is what keeps the lines below from
    // dereferencing an empty optional.
    if (!response) return {};
    Reply reply{response->status, nullptr, std::string(response->header("ETag"))};
    if (!response->body.empty()) reply.body = read_json(response->body).value();
    return reply;
  }
  // Makes the record straight in Memory, so a test has something to place on a Canvas without
  // using the routes it is checking. A failure gives an empty id and the test goes on.
  std::string note(std::string_view title, std::string_view body) {
    auto made = memory::create_record(*memory_, Json{{"type", "note"}, {"title", title}, {"body", body}}, {});
    EXPECT_TRUE(made) << made.error().message;
    return made ? made->at("id").get<std::string>() : std::string();
  }
  static Json error(std::string_view message) { return {{"error", message}}; }
  // Returns a reference into the view, so the view must outlive the result. Memory cards have no
  // setting and compare as empty text, so they are passed over.
  static const Json& card_of(const Json& view, std::string_view setting) {
    for (const Json& card : view["cards"]) {
      if (card.value("setting", "") == setting) return card;
    }
    // Static because the function returns a reference, and a local null would be gone by the time
    // the caller read it.
    static const Json none;
    return none;
  }
};

// The first read creates the two starters. The second must find them already there.
TEST_F(AgentsApi, TheListMakesTheBuiltInAgentsOnce) {
  const Reply first = call("GET", "/elvast/api/agents/");
  ASSERT_EQ(first.status, 200) << first.body.dump();
  ASSERT_EQ(first.body["agents"].size(), 2u);
  EXPECT_EQ(first.body["agents"][0]["name"], "Tibrel");
  EXPECT_EQ(first.body["agents"][0]["main"], true);
  EXPECT_EQ(first.body["agents"][0]["starter"], "assistant");
  EXPECT_EQ(first.body["agents"][0]["personality"]["access"]["memory"], "write");
  EXPECT_EQ(first.body["agents"][1]["name"], "Builder");
  EXPECT_EQ(first.body["agents"][1]["main"], false);
  EXPECT_EQ(first.body["limit"], 100);
  // This path has no trailing slash, unlike the first, so the line checks both that the two
  // spellings agree and that nothing new was made.
  EXPECT_EQ(call("GET", "/elvast/api/agents").body["agents"], first.body["agents"]);
  // One Canvas per agent: a second read that made the starters again would raise the count above
  // 2.
  EXPECT_EQ(count("SELECT count(*) FROM local_agent_canvases"), 2);
}

// Follows one agent through creation, rename, a Canvas edit, the write grant and archiving. Each
// of these steps spends a revision, so inserting one in the middle changes which revision the
// later calls must send.
TEST_F(AgentsApi, AnAgentIsCreatedReadAndChangedUnderItsRevision) {
  // The spaces around the name are there to be trimmed: "  Ada " is stored as "Ada".
  const Reply created = call("POST", "/elvast/api/agents", {{"name", "  Ada "}, {"instructions", "Be brief."}});
  ASSERT_EQ(created.status, 201) << created.body.dump();
  const std::string id = created.body["id"];
  EXPECT_EQ(created.body["name"], "Ada");
  EXPECT_EQ(created.etag, "\"" + created.body["revision"].get<std::string>() + "\"");
  EXPECT_EQ(created.body["instructions"], "Be brief.");
  EXPECT_EQ(created.body["personality"]["effort"], "medium");
  EXPECT_EQ(created.body["personality"]["accessText"],
            "Memory read; Canvas read; projects read; agents ask. Execution requires a separate person action and "
            "existing grants.");

  const std::string path = "/elvast/api/agents/" + id;
  const std::string revision = created.body["revision"];
  struct Case {
    std::optional<std::string> revision;
    std::uint16_t status;
  };
  // A missing and an empty revision both answer 428, because neither says what the page had read.
  // A revision that is given but does not match answers 412.
  for (const Case& c : std::vector<Case>{{std::nullopt, 428}, {"", 428}, {"stale", 412}}) {
    EXPECT_EQ(call("PUT", path, {{"name", "Ada B"}}, c.revision).status, c.status) << c.revision.value_or("none");
  }
  const Reply renamed = call("PUT", path, {{"name", "Ada B"}, {"instructions", "Be briefer."}}, revision);
  ASSERT_EQ(renamed.status, 200) << renamed.body.dump();
  EXPECT_EQ(renamed.body["name"], "Ada B");
  EXPECT_EQ(renamed.body["instructions"], "Be briefer.");
  // This is the revision from creation, which the rename above has just used up.
  EXPECT_EQ(call("PUT", path, {{"name", "again"}}, revision).body,
            error("This item changed. Reopen it before saving; keep your draft."));
  // Sends the current revision, so the refusal can only be about the field and not about a stale
  // page.
  EXPECT_EQ(call("PUT", path, {{"personality", {}}}, renamed.body["revision"].get<std::string>()).body,
            error("Change the name, instructions or responsibility links. Edit personality on Canvas."));

  // Settings live on the agent's Canvas: change the effort card there.
  const std::string canvas_path = "/elvast/api/canvas/canvases/" + created.body["canvasId"].get<std::string>();
  const Reply canvas = call("GET", canvas_path);
  ASSERT_EQ(canvas.status, 200) << canvas.body.dump();
  // The title follows the agent's name, so it already shows the rename although the Canvas was
  // made with the agent.
  EXPECT_EQ(canvas.body["title"], "Ada B \u00b7 personality");
  EXPECT_EQ(canvas.body["settings"]["missing"], Json::array());
  const std::string effort_card = card_of(canvas.body, "effort")["id"];
  const std::string card_path = canvas_path + "/cards/" + effort_card;
  EXPECT_EQ(call("PUT", card_path, {{"value", "high"}}).status, 428);
  // A refused value leaves the revision as it was, which is why the next call can send the same
  // one and succeed.
  EXPECT_EQ(call("PUT", card_path, {{"value", "extreme"}}, canvas.body["revision"].get<std::string>()).body,
            error("Use a supported setting value within the size limit."));
  const Reply changed = call("PUT", card_path, {{"value", "high"}}, canvas.body["revision"].get<std::string>());
  ASSERT_EQ(changed.status, 200) << changed.body.dump();
  EXPECT_EQ(changed.body["settings"]["effective"]["effort"], "high");
  // Same Canvas revision as the accepted change just before, so it is now stale even though "low"
  // would be a usable value.
  EXPECT_EQ(call("PUT", card_path, {{"value", "low"}}, canvas.body["revision"].get<std::string>()).status, 412);
  const Reply read = call("GET", path);
  EXPECT_EQ(read.body["personality"]["effort"], "high");
  // The Canvas change renewed the agent's revision.
  EXPECT_NE(read.body["revision"], renamed.body["revision"]);

  // The grant takes no revision, yet it changes the agent, so the revision held in `read` is out
  // of date from here on.
  EXPECT_EQ(call("POST", path + "/memory-write").body["personality"]["access"]["memory"], "write");
  const Reply archived = call("DELETE", path, nullptr, read.body["revision"].get<std::string>());
  EXPECT_EQ(archived.status, 412);  // the grant changed the agent again
  // Reads again after the grant, since the archive needs the revision the grant left behind.
  const std::string current = call("GET", path).body["revision"];
  EXPECT_EQ(call("DELETE", path, nullptr, current).status, 204);
  // Archiving keeps the agent readable: it answers with a status of "archived" and not with 404.
  EXPECT_EQ(call("GET", path).body["status"], "archived");
}

// Uses the home Canvas, which belongs to no agent and so has no settings. The revision is carried
// from each accepted change to the next.
TEST_F(AgentsApi, CardsAreAddedMovedEditedAndRemoved) {
  const std::string plan = note("Plan", "Ship it");
  const std::string notes = note("Notes", "More");
  const Reply home = call("GET", "/elvast/api/canvas/canvases/home");
  ASSERT_EQ(home.status, 200) << home.body.dump();
  EXPECT_EQ(home.body["title"], "Canvas");
  EXPECT_FALSE(home.body.contains("settings"));
  const std::string cards = "/elvast/api/canvas/canvases/home/cards";

  const Reply one = call("POST", cards, {{"recordId", plan}}, home.body["revision"].get<std::string>());
  ASSERT_EQ(one.status, 201) << one.body.dump();
  // A reference into one.body, still read after the card has moved. It keeps showing the card as
  // first placed, which the comparison of sourceRevision depends on.
  const Json& first = one.body["cards"][0];
  EXPECT_EQ(first["kind"], "memory");
  EXPECT_EQ(first["title"], "Plan");
  EXPECT_EQ(first["excerpt"], "Ship it");
  EXPECT_EQ(first["mode"], "always");
  EXPECT_EQ(first["by"], "person");
  // The card notes which revision of the record it was made from. Nothing has edited the record
  // yet, so the two are equal.
  EXPECT_EQ(first["sourceRevision"], first["recordRevision"]);
  EXPECT_EQ(std::pair(first["x"], first["y"]), std::pair(Json(0), Json(0)));
  // Neither POST gives a position, so the Canvas picks one: the first card lands at 0,0 and the
  // second 300 to the right in the same row.
  const Reply two = call("POST", cards, {{"recordId", notes}}, one.body["revision"].get<std::string>());
  EXPECT_EQ(std::pair(two.body["cards"][1]["x"], two.body["cards"][1]["y"]), std::pair(Json(300), Json(0)));

  const std::string card = cards + "/" + first["id"].get<std::string>();
  std::string revision = two.body["revision"];
  // Moving a card and changing its mode must leave sourceRevision alone, because the record's text
  // was not selected anew.
  const Reply moved = call("PUT", card, {{"x", 600}, {"y", 270}, {"mode", "reference"}}, revision);
  ASSERT_EQ(moved.status, 200) << moved.body.dump();
  EXPECT_EQ(moved.body["cards"][0]["x"], 600);
  EXPECT_EQ(moved.body["cards"][0]["mode"], "reference");
  EXPECT_EQ(moved.body["cards"][0]["sourceRevision"], first["sourceRevision"]);
  revision = moved.body["revision"];

  struct Refusal {
    std::string_view method;
    std::string path;
    Json body;
    std::uint16_t status;
    std::string_view message;
  };
  // Every case carries the current revision, so each refusal is about the request itself. The
  // DELETE names a record's id where a card's id belongs, and the last case sends an object
  // without cards.
  const std::vector<Refusal> refusals = {
      {"PUT", card, {{"recordId", notes}}, 400, "Change a card's position, setting or source selection."},
      {"PUT", card, {{"x", 30001}}, 400, "Use unique card IDs and positions inside the Canvas."},
      {"POST", cards, {{"recordId", plan}, {"id", plan}}, 400, "Add a record or setting and its place."},
      {"POST", cards, {{"setting", "model"}, {"value", "x"}}, 400, "Use unique setting cards on an agent's Canvas."},
      {"DELETE", cards + "/" + plan, nullptr, 404, "Card not found on this Canvas."},
      {"PUT", "/elvast/api/canvas/canvases/home", Json::object(), 400, "Use up to 5,000 Canvas cards."},
  };
  for (const Refusal& r : refusals) {
    const Reply reply = call(r.method, r.path, r.body, revision);
    EXPECT_EQ(reply.status, r.status) << r.method << " " << r.path << " " << r.body.dump();
    EXPECT_EQ(reply.body, error(r.message)) << r.method << " " << r.path;
  }

  // Still the revision from the move: the six refusals in between must not have changed the
  // Canvas, or this would answer 412.
  const Reply removed = call("DELETE", card, nullptr, revision);
  ASSERT_EQ(removed.status, 200) << removed.body.dump();
  ASSERT_EQ(removed.body["cards"].size(), 1u);
  EXPECT_EQ(removed.body["cards"][0]["recordId"], notes);
  // The card is gone and the revision is spent. The answer is 412 and not 404, so the revision is
  // checked before the card is looked up.
  EXPECT_EQ(call("DELETE", card, nullptr, revision).status, 412);
}

TEST_F(AgentsApi, APageCardShowsTheTextOfItsBlocks) {
  // A page keeps its text in blocks, not in its body.
  auto page = memory::create_record(
      *memory_,
      Json{{"type", "page"},
           {"title", "Trip"},
           {"children", Json::array({Json{{"type", "paragraph"}, {"body", "Tram 28"}},
                                     Json{{"type", "paragraph"}, {"body", "Pastries"}}})}},
      {});
  // Must stop the test on failure, because page is dereferenced when the card is placed.
  ASSERT_TRUE(page) << page.error().message;
  const Reply home = call("GET", "/elvast/api/canvas/canvases/home");
  const Reply placed = call("POST", "/elvast/api/canvas/canvases/home/cards", {{"recordId", page->at("id")}},
                            home.body["revision"].get<std::string>());
  ASSERT_EQ(placed.status, 201) << placed.body.dump();
  // The block texts are joined in order with a middle dot between them.
  EXPECT_EQ(placed.body["cards"][0]["excerpt"], "Tram 28 \u00b7 Pastries");
}

TEST_F(AgentsApi, NotesRecordsAndTheCanvasList) {
  const std::string plan = note("Plan", "Ship it");
  const Reply home = call("GET", "/elvast/api/canvas/canvases/home");
  const std::string notes = "/elvast/api/canvas/canvases/home/notes";
  // The routes call a note's content "text", while create_record takes it as "body", so "body" is
  // refused here even with the right revision.
  EXPECT_EQ(call("POST", notes, {{"title", "Idea"}, {"body", "x"}}, home.body["revision"].get<std::string>()).body,
            error("Provide a title and text."));
  // The text is missing as well, but the stale revision decides the answer because it is checked
  // first.
  EXPECT_EQ(call("POST", notes, {{"title", "Idea"}}, "stale").status, 412);
  // A baseline and not a fixed number, since Plan is already stored and other records may be too.
  const auto notes_before = count("SELECT count(*) FROM memory_records");
  const Reply added = call("POST", notes, {{"title", "Idea"}, {"text", "Try it"}}, home.body["revision"].get<std::string>());
  ASSERT_EQ(added.status, 201) << added.body.dump();
  EXPECT_EQ(count("SELECT count(*) FROM memory_records"), notes_before + 1);
  const Json card = added.body["cards"][0];
  EXPECT_EQ(card["title"], "Idea");
  EXPECT_EQ(card["editable"], true);

  const std::string record = "/elvast/api/canvas/memory/" + card["recordId"].get<std::string>();
  const Reply opened = call("GET", record);
  EXPECT_EQ(opened.body["text"], "Try it");
  // Only the text is sent. The title must survive the edit, and the record gets a revision of its
  // own, separate from the Canvas's.
  const Reply edited = call("PUT", record, {{"text", "Tried it"}}, opened.body["revision"].get<std::string>());
  ASSERT_EQ(edited.status, 200) << edited.body.dump();
  EXPECT_EQ(edited.body["text"], "Tried it");
  EXPECT_EQ(edited.body["title"], "Idea");
  EXPECT_NE(edited.body["revision"], opened.body["revision"]);

  const Reply list = call("GET", "/elvast/api/canvas/canvases");
  ASSERT_EQ(list.body["canvases"].size(), 1u);
  // One card although three notes were posted: the two refused ones left nothing on the Canvas.
  EXPECT_EQ(list.body["canvases"][0]["cards"], 1);
  EXPECT_EQ(list.body["limits"]["columns"], 5);
  const Reply found = call("GET", "/elvast/api/canvas/memory?q=Pla");
  ASSERT_EQ(found.body["records"].size(), 1u) << found.body.dump();
  // Compares the whole object, so a search result that gained a field, such as the text, would
  // fail here.
  EXPECT_EQ(found.body["records"][0], Json({{"id", plan}, {"title", "Plan"}, {"type", "note"}}));
  EXPECT_EQ(call("GET", "/elvast/api/canvas/memory?q=a&q=b").body, error("Use each query field once."));
  // Both notes, Plan and Idea, are still listed with this value of `after`.
  EXPECT_EQ(call("GET", "/elvast/api/canvas/memory?after=x").body["records"].size(), 2u);
}

// Repeating the request for the managers, or for an agent's page, must return what the first
// request made.
TEST_F(AgentsApi, ManagersAndAgentPagesAreMadeOnce) {
  const Reply managers = call("POST", "/elvast/api/agents/managers");
  ASSERT_EQ(managers.status, 201) << managers.body.dump();
  std::vector<std::string> names;
  for (const Json& agent : managers.body["agents"]) names.push_back(agent["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Corvana manager", "Devices manager", "Server manager"}));
  EXPECT_EQ(call("POST", "/elvast/api/agents/managers").body, managers.body);
  EXPECT_EQ(call("POST", "/elvast/api/agents/managers", {{"x", 1}}).body, error("This action takes no fields."));

  const std::string agent_path = "/elvast/api/agents/" + managers.body["agents"][0]["id"].get<std::string>();
  // Keeps the ETag from before the page exists, to show below that making the page does not spend
  // it.
  const std::string opened = call("GET", agent_path).etag;
  const Reply page = call("GET", agent_path + "/page");
  ASSERT_EQ(page.status, 200) << page.body.dump();
  EXPECT_EQ(page.body["title"], "Corvana manager");
  EXPECT_EQ(call("GET", agent_path + "/page").body, page.body);
  // Making the profile page changes nothing the person edits, so settings
  // opened before it was made still save.
  EXPECT_EQ(call("GET", agent_path).etag, opened);
  // Strips the quotes because call() adds its own: a five-character ETag "abc" gives substr(1, 3),
  // which is abc.
  EXPECT_EQ(call("PUT", agent_path, {{"name", "Corvana lead"}}, opened.substr(1, opened.size() - 2)).status, 200);
  EXPECT_EQ(count("SELECT count(*) FROM memory_records WHERE type='folder' AND title='System'"), 1);
}

// Checks which paths and methods are answered at all, using raw request text, and which are left
// to other handlers.
TEST_F(AgentsApi, Routes) {
  // Only a text is given, with no name, which is why the agent is called "New agent" further down.
  const std::string agent = call("POST", "/elvast/api/agents", {{"text", "Keeps my reading list."}}).body["id"];
  ASSERT_FALSE(agent.empty());
  struct Case {
    std::string_view method;
    std::string path;
    // Raw text and not Json, so that a case can send a body that does not parse, such as a lone
    // "{".
    std::string body;
    std::uint16_t status;
  };
  // An unsupported method answers 404, as an unknown path does. Paths are case-sensitive, so
  // "Activity" is not "activity". An unknown agent answers 409 to detach.
  const std::vector<Case> cases = {
      {"GET", "/elvast/api/canvas", "", 404},
      {"GET", "/elvast/api/agents/" + agent + "/runs", "", 200},
      {"GET", "/elvast/api/agents/runs", "", 404},
      {"GET", "/elvast/api/agents/" + agent + "/preparation", "", 200},
      {"GET", "/elvast/api/agents/" + agent + "/activity", "", 200},
      {"POST", "/elvast/api/agents/nobody/detach", "", 409},
      {"POST", "/elvast/api/agents/" + agent + "/main", R"({"x":1})", 400},
      {"POST", "/elvast/api/agents", "{", 400},
      {"PATCH", "/elvast/api/agents/" + agent, "", 404},
      {"GET", "/elvast/api/agents/" + agent + "/Activity", "", 404},
  };
  for (const Case& c : cases) {
    shell::SchemeRequest request;
    request.method = c.method;
    request.url = "http://memory.localhost" + c.path;
    request.body = c.body;
    auto response = route_agents_api(*store_, request);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->status, c.status) << c.method << " " << c.path << " " << response->body;
  }
  const Reply runs = call("GET", "/elvast/api/agents/" + agent + "/runs");
  EXPECT_EQ(runs.body.dump(),
            R"({"executionAvailable":false,"note":"Work is explicitly started and followed in a conversation.","runs":[]})");
  EXPECT_EQ(call("GET", "/elvast/api/agents/" + agent).body["name"], "New agent");
  // "agentsx" begins with the family's name but is a different path segment. An empty result
  // leaves such a path for another handler, where a 404 would claim it.
  for (std::string_view outside : {"/elvast/api/agentsx", "/elvast/api/feed", "/"}) {
    shell::SchemeRequest request;
    request.method = "GET";
    request.url = "memory://localhost" + std::string(outside);
    EXPECT_FALSE(route_agents_api(*store_, request)) << outside;
  }
}

}  // namespace
}  // namespace elvast::agents
