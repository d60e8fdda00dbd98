// Opening a conversation on the Chat page: the Chat API's read of one
// conversation with its newest messages, turns, participants, jobs and
// related conversations, as the page asks for it. The baseline is the SQL
// that read runs, recorded from it once with its values and replayed on the
// same connection. The conversation holds 200 messages between the person
// and the main agent, of which the page shows the newest 50.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "agents/store/agents_store.h"
#include "chat/agents_adapter/chat_agents_adapter.h"
#include "chat/store/requests/conversation_requests.h"
#include "chat/store/requests/open_conversation.h"
#include "chat/store/tables/chat_message.h"
#include "chat/store/tables/conversation.h"
#include "core/temp_folder.h"
#include "core/try.h"
#include "core/uuid.h"
#include "figures/figure_table.h"
#include "figures/traced_sql.h"

namespace elvast::chat {
namespace {

constexpr int kMessages = 200;
constexpr const char* kAccount = "bench";

template <class Value>
Value or_abort(std::expected<Value, ApiError> value, const char* what) {
  if (!value) {
    std::fprintf(stderr, "%s failed: %s\n", what, value.error().message.c_str());
    std::abort();
  }
  if constexpr (!std::is_void_v<Value>) return std::move(*value);
}

struct Fixture {
  TempFolder data;
  std::shared_ptr<memory::MemoryStore> memory;
  std::shared_ptr<ChatService> service;
  std::string conversation = new_uuid_string();
  std::size_t page_size = 0;  // of the whole answer, the same on every opening

  Fixture() {
    memory = or_abort(memory::open_memory_store(data / "memory", kAccount), "opening Memory");
    auto agents = or_abort(agents::open_agents_store(memory, kAccount), "opening the agents");
    ChatServiceParts parts;
    parts.agents = chat_agents_over(agents);
    service = or_abort(open_chat_service(data.path(), memory, kAccount, std::move(parts)), "opening chat");
    const auto main = or_abort(service->agents->main_agent_id(), "finding the main agent");
    or_abort(create_conversation(*service, {{"id", conversation}, {"title", "Planning the garden"},
                                            {"agentId", main ? Json(*main) : Json(nullptr)}}),
             "creating the conversation");
    auto written = memory->write([&](DbConnection& c) -> std::expected<void, ApiError> {
      const std::string person = TRY(insert_participant(c, conversation, "person", kAccount));
      const std::string agent = main ? TRY(insert_participant(c, conversation, "agent", *main)) : person;
      for (int i = 0; i < kMessages; ++i) {
        NewMessage message;
        message.conversation_id = conversation;
        message.participant_id = i % 2 == 0 ? person : agent;
        message.id = new_uuid_string();
        message.body = fmt::format(
            "Message {}: the beds along the south fence get the tomatoes this year, the herbs move to the pots by "
            "the kitchen door, and the compost needs turning before the first frost. {}",
            i, i % 2 == 0 ? "What should go in the north corner?" : "The north corner suits shade plants.");
        TRY(insert_message(c, kAccount, message));
      }
      return {};
    });
    or_abort(std::move(written), "writing the messages");
    // The page is the answer's text, as the Chat API sends it: it is read
    // back once here to check that it holds the whole window.
    const std::string page = or_abort(open(), "opening the page");
    if (Json::parse(page)["messages"].size() != kMessageWindow) {
      std::fprintf(stderr, "the page came back short\n");
      std::abort();
    }
    page_size = page.size();
  }

  std::expected<std::string, ApiError> open() {
    return open_conversation(*service, conversation, std::nullopt, std::nullopt, std::chrono::milliseconds(0));
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void ours_open(benchmark::State& state) {
  auto& bench = fixture();
  for (auto _ : state) {
    auto page = bench.open();
    if (!page || page->size() != bench.page_size) state.SkipWithError("the page came back different");
    benchmark::DoNotOptimize(page);
  }
}

void baseline_open(benchmark::State& state) {
  auto& bench = fixture();
  // The read takes the store's lock itself, so it is recorded with the lock
  // free; the connection stays the same.
  sqlite3* db = bench.memory->lock().connection().handle();
  const auto statements = bench::trace_statements(db, [&] { (void)bench.open(); });
  auto held = bench.memory->lock();
  bench::ReplayedSql replay(held.connection().handle(), statements);
  for (auto _ : state) replay.run();
  state.counters["statements"] = static_cast<double>(statements.size());
}

BENCHMARK(ours_open)->Name("Ours/open a chat conversation page/200 messages");
BENCHMARK(baseline_open)->Name("Baseline/open a chat conversation page/200 messages");

}  // namespace
}  // namespace elvast::chat

int main(int argc, char** argv) {
  elvast::chat::fixture();
  return elvast::bench::run_figures(argc, argv);
}
