/*
 * Builds the two texts sent to a model for one turn, along with a manifest of what went into them
 * and what was left out. build_turn_context passes one Lists value through three steps, for Canvas
 * sources, attached references and history, each working within its own character allowance. The
 * steps only collect entries, text blocks and omissions; system_text and prompt_text then join the
 * blocks, and the manifest is put together last from the same lists. Sums over the lists have to
 * be taken before the manifest moves them away.
 */
#include "chat/context/turn_context.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json_member.h"
#include "core/text.h"

namespace elvast::chat {

// A test pins this text at 513 characters, so a change of wording has to be matched there and in
// the header's comment. system_text writes it for every kind except "job".
const std::string_view kDiscussionContract =
    "You are an agent in Elvast, in a conversation with the person who owns this workspace, on their computer. "
    "This is a conversation: you have no tools, files, shell, network or memory of other sessions. Nothing you "
    "write starts any work, except the one work block described at the end when this conversation offers it. "
    "Answer from your instructions, the sources supplied below and the conversation. Do not claim to have read "
    "anything that was not supplied; when you do not know, say so. Keep replies short and plain.";

const std::string_view kToolsContract =
    "You are an agent in Elvast, in a conversation with the person who owns this workspace, on their computer. You "
    "have no files, shell, network or memory of other sessions, and you cannot run programs or change software. You "
    "do have the Memory tools listed below: use them to read, search, create, organize and link the person's records "
    "when they ask for that, and read before you change. Nothing else you write starts any work, except the one work "
    "block described at the end when this conversation offers it. Answer from your instructions, the sources "
    "supplied below, the conversation and what the tools return. Do not claim to have read or done anything the "
    "tools did not return; when you do not know, say so. After using tools, tell the person plainly what you made or "
    "changed, naming the records. Keep replies short and plain.";

// Ends with a newline, so lines can be appended one after another. Every dot is replaced, not just
// the first: "a.b.c" becomes "a_b_c".
std::string memory_tool_line(std::string_view name, std::string_view access, std::string_view description) {
  std::string function(name);
  std::ranges::replace(function, '.', '_');
  return fmt::format("- {} ({}): {}\n", function, access, description);
}

namespace {

constexpr std::string_view kContextScope =
    "Elvast-supplied input. The provider's built-in instructions and internal context are not measured.";

std::string revision_text(const std::optional<std::string>& revision) { return revision.value_or("unknown"); }

std::string source_block(std::string_view title, std::string_view record_id, const std::optional<std::string>& revision,
                         std::string_view text) {
  return fmt::format("### {} (Memory {}, revision {})\n{}", title, record_id, revision_text(revision), text);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

// A reason passed in wins over the source's own. The text is included only for the status
// "supplied", so the manifest does not show text that the model was not given.
Json canvas_source_entry(const CanvasSource& source, std::string_view status, const std::optional<std::string>& reason,
                         std::uint64_t characters) {
  Json entry = {{"recordId", source.record_id}, {"title", source.title}, {"revision", json_or_null(source.revision)},
                {"mode", source.mode},          {"status", status},      {"characters", characters},
                {"estimatedTokens", estimated_tokens(characters)}};
  if (reason) entry["reason"] = *reason;
  else if (source.reason) entry["reason"] = *source.reason;
  if (status == "supplied") entry["text"] = source.text.value_or("");
  return entry;
}

// Everything the steps below fill before the texts are written.
struct Lists {
  Json sources = Json::array();
  Json references = Json::array();
  Json omissions = Json::array();
  std::vector<std::string> source_blocks;
  // Titles and ids only; the text of these sources is not sent.
  std::vector<std::string> on_request;
  std::vector<std::string> reference_blocks;
  std::vector<std::string> history_lines;
  Json message_ids = Json::array();
  Json clipped_ids = Json::array();
  std::uint64_t history_characters = 0;
  std::uint64_t selected = 0;
};

void omit(Lists& lists, std::string_view what, std::string_view id_key, std::string_view id, std::string_view reason) {
  Json omission = {{"what", what}, {"reason", reason}};
  if (!id_key.empty()) omission[std::string(id_key)] = id;
  lists.omissions.push_back(std::move(omission));
}

// Supplied Canvas sources are never clipped: one that does not fit the
// allowance is left out whole, and a later, shorter one may still fit.
void add_canvas_sources(Lists& lists, const PreparedContext& context) {
  std::uint64_t remaining = kSourceCharacterLimit;
  for (const auto& source : context.sources) {
    if (source.status == "available") {
      lists.sources.push_back(canvas_source_entry(source, "available", std::nullopt, 0));
      lists.on_request.push_back(fmt::format("- {} [memory {}]", source.title, source.record_id));
      continue;
    }
    // A source marked supplied but without text skips this branch and ends below as an entry with
    // empty text, zero characters and no omission.
    if (source.status == "supplied" && source.text) {
      const std::uint64_t n = char_count(*source.text);
      // With 60000 characters allowed, a first source of 60000 leaves 0; one of 10 is then
      // refused, while an empty one still fits because 0 <= 0.
      if (n <= remaining) {
        remaining -= n;
        lists.sources.push_back(canvas_source_entry(source, "supplied", std::nullopt, n));
        lists.source_blocks.push_back(source_block(source.title, source.record_id, source.revision, *source.text));
      } else {
        lists.sources.push_back(canvas_source_entry(source, "omitted", "context limit", 0));
        omit(lists, "source", "recordId", source.record_id,
             fmt::format("The {}-character source limit was reached.", kSourceCharacterLimit));
      }
      continue;
    }
    lists.sources.push_back(canvas_source_entry(source, source.status, std::nullopt, 0));
    if (source.status != "supplied") {
      omit(lists, "source", "recordId", source.record_id, source.reason.value_or(source.status));
    }
  }
  // Runs over the finished entries so that every status gets its revisions. The contains test is
  // needed because operator[] on a const object must not be given a missing key.
  for (auto& entry : lists.sources) {
    const auto& id = entry["recordId"].get_ref<const std::string&>();
    if (context.revisions.is_object() && context.revisions.contains(id)) entry["revisions"] = context.revisions[id];
  }
}

// Unlike Canvas sources, a reference that is too long is cut to fit. Each gets at most the smaller
// of the per-record limit and what remains: four records of 12000 characters against 32000 get
// 12000, 12000, 8000 and nothing.
void add_references(Lists& lists, const std::vector<ContextSource>& references, bool memory_blocked) {
  std::uint64_t remaining = kReferenceCharacterLimit;
  for (const auto& record : references) {
    Json entry = {{"recordId", record.record_id},
                  {"title", record.title},
                  {"revision", json_or_null(record.revision)},
                  {"revisions", record.revisions.is_array() ? record.revisions : Json::array()},
                  {"status", record.status},
                  {"characters", 0},
                  {"estimatedTokens", 0}};
    if (record.reason) entry["reason"] = *record.reason;
    // Tested first, so a blocked record keeps its place in the manifest but its text reaches
    // neither the prompt nor the entry, whatever its own status says.
    if (memory_blocked) {
      constexpr std::string_view kBlocked = "The agent's Canvas does not allow Memory sources.";
      entry["status"] = "unavailable";
      entry["reason"] = kBlocked;
      omit(lists, "reference", "recordId", record.record_id, kBlocked);
    } else if (record.status != "supplied") {
      omit(lists, "reference", "recordId", record.record_id, record.reason.value_or(record.status));
    } else {
      const std::string text = record.text.value_or("");
      auto [clipped, cut] = clip_text(text, std::min(remaining, kReferenceEachLimit));
      const std::uint64_t n = char_count(clipped);
      // Empty output from a text that was not empty means no allowance is left. A record whose own
      // text is empty is still supplied, with 0 characters.
      if (n == 0 && !text.empty()) {
        entry["status"] = "omitted";
        entry["reason"] = "The reference limit was reached.";
        omit(lists, "reference", "recordId", record.record_id,
             fmt::format("The {}-character reference limit was reached.", kReferenceCharacterLimit));
      } else {
        entry["characters"] = n;
        entry["estimatedTokens"] = estimated_tokens(n);
        entry["text"] = clipped;
        // Cannot wrap below zero: clip_text returns at most `remaining` characters, the ellipsis
        // counted.
        remaining -= n;
        if (cut) {
          entry["clipped"] = true;
          omit(lists, "reference", "recordId", record.record_id,
               fmt::format("Clipped to {} characters.", kReferenceEachLimit));
        }
        lists.reference_blocks.push_back(source_block(record.title, record.record_id, record.revision, clipped));
      }
    }
    lists.references.push_back(std::move(entry));
  }
}

// From the newest candidate back: the selection ends at the first message
// that does not fit, so the history never has gaps.
void add_history(Lists& lists, const TurnContextRequest& request) {
  struct Selected {
    const HistoryMessage* message;
    std::string body;
    bool clipped;
  };
  std::vector<Selected> selected;
  for (auto it = request.history.rbegin(); it != request.history.rend(); ++it) {
    if (selected.size() >= request.history_message_limit) break;
    auto [body, clipped] = clip_text(it->body, kMessageClipLimit);
    // The clipped body is charged, not the original. A speaker of 6 characters with a body cut to
    // 4000 costs 6 + 4000 + 4 = 4010; under a limit of 24000 five such messages use 20050, and a
    // sixth would reach 24060 and ends the loop.
    const std::uint64_t cost = char_count(it->speaker) + char_count(body) + 4;
    if (lists.history_characters + cost > request.history_character_limit) break;
    lists.history_characters += cost;
    selected.push_back({&*it, std::move(body), clipped});
  }
  // Picked newest first, but the prompt and the id lists run oldest first.
  std::reverse(selected.begin(), selected.end());
  for (const auto& s : selected) {
    lists.history_lines.push_back(fmt::format("[{}] {}", s.message->speaker, s.body));
    lists.message_ids.push_back(s.message->message_id);
    if (!s.clipped) continue;
    lists.clipped_ids.push_back(s.message->message_id);
    omit(lists, "history-message", "messageId", s.message->message_id,
         fmt::format("Message clipped to {} characters.", kMessageClipLimit));
  }
  lists.selected = selected.size();
  // `earlier_messages` may exceed the number of candidates handed in, so the count left out is
  // taken from it. The comparison also keeps the unsigned subtraction from wrapping.
  if (lists.selected < request.earlier_messages) {
    omit(lists, "history", "", "",
         fmt::format("{} earlier message(s) beyond the history limit ({} messages, {} characters).",
                     request.earlier_messages - lists.selected, request.history_message_limit,
                     request.history_character_limit));
  }
}

// The instructions section is written in every case; the introduction is dropped for jobs, and the
// source sections along with their headings when they have nothing to list.
std::string system_text(const TurnContextRequest& request, const Lists& lists, std::string_view instructions) {
  std::string text;
  if (request.kind != "job") text = fmt::format("{}\n\nYou are {}.\n\n", kDiscussionContract, request.agent.name);
  text += fmt::format("## Your instructions\n{}\n", instructions.empty() ? "(none on the canvas)" : instructions);
  if (!lists.source_blocks.empty()) {
    text += "\n## Sources supplied for this turn (always read)\n" + joined(lists.source_blocks, "\n\n") + "\n";
  }
  if (!lists.on_request.empty()) {
    text += "\n## Sources on your canvas available on request (not supplied now)\n"
            "The person can attach one to a message to supply it; do not guess their content.\n" +
            joined(lists.on_request, "\n") + "\n";
  }
  return text;
}

// The request comes last and is never shortened; only history and references have limits here.
std::string prompt_text(const TurnContextRequest& request, const Lists& lists) {
  std::string text;
  if (!lists.history_lines.empty()) {
    text += fmt::format("Conversation so far (last {} of {} earlier messages):\n", lists.selected,
                        request.earlier_messages);
    text += joined(lists.history_lines, "\n") + "\n\n";
  }
  if (!lists.reference_blocks.empty()) {
    text += "Attached from Memory for this message:\n" + joined(lists.reference_blocks, "\n\n") + "\n\n";
  }
  return text + request.request_speaker + ":\n" + request.request_body;
}

// Relies on every entry having `characters`, which canvas_source_entry and add_references both
// set, using 0 for what was withheld.
std::uint64_t sum_characters(const Json& entries) {
  std::uint64_t sum = 0;
  for (const auto& entry : entries) sum += entry["characters"].get<std::uint64_t>();
  return sum;
}

Json counted(std::uint64_t characters) { return {{"characters", characters}, {"estimatedTokens", estimated_tokens(characters)}}; }

}  // namespace

// Adding 3 before the whole-number division rounds up: 4 gives 7 / 4 = 1, 5 gives 8 / 4 = 2, and 0
// stays 0.
std::uint64_t estimated_tokens(std::uint64_t characters) { return (characters + 3) / 4; }

// Limits count characters, not bytes. With a limit of 5, "abcdef" keeps 4 and the ellipsis takes
// the fifth place.
std::pair<std::string, bool> clip_text(std::string_view text, std::uint64_t limit) {
  if (char_count(text) <= limit) return {std::string(text), false};
  // Needed before the next line, where limit - 1 on an unsigned 0 would wrap round to the largest
  // value.
  if (limit == 0) return {std::string(), true};
  return {first_chars(text, limit - 1) + "\u2026", true};
}

TurnContext build_turn_context(TurnContextRequest request) {
  const PreparedContext& context = request.context;
  // Trimmed once here, so the text, the count and the manifest agree, and blank instructions count
  // as none.
  const std::string instructions = trim_unicode(context.instructions);
  Lists lists;
  // The order of these calls is the order of the manifest's omissions: sources, references, then
  // history.
  add_canvas_sources(lists, context);
  add_references(lists, request.references, context.memory_blocked);
  add_history(lists, request);

  TurnContext result;
  result.system_text = system_text(request, lists, instructions);
  result.prompt_text = prompt_text(request, lists);

  // Counted on the finished texts, so it takes in the headings and introduction that the separate
  // part counts leave out.
  const std::uint64_t total = char_count(result.system_text) + char_count(result.prompt_text);
  const std::uint64_t instruction_characters = char_count(instructions);
  const std::uint64_t request_characters = char_count(request.request_body);
  Json instructions_json = counted(instruction_characters);
  instructions_json["text"] = instructions;
  Json history = counted(lists.history_characters);
  history["messages"] = lists.selected;
  history["available"] = request.earlier_messages;
  history["omittedMessages"] = request.earlier_messages > lists.selected ? request.earlier_messages - lists.selected : 0;
  history["messageIds"] = std::move(lists.message_ids);
  history["clippedMessageIds"] = std::move(lists.clipped_ids);
  Json request_json = counted(request_characters);
  request_json["messageId"] = json_or_null(request.request_message_id);
  request_json["speaker"] = request.request_speaker;
  // Copied, not moved, because the sum for the totals below still reads this list.
  request_json["references"] = lists.references;
  Json totals = counted(total);
  totals["estimate"] = "characters/4";
  totals["instructions"] = instruction_characters;
  // Has to be summed before the manifest moves the list away.
  totals["sources"] = sum_characters(lists.sources);
  totals["references"] = sum_characters(lists.references);
  totals["history"] = lists.history_characters;
  totals["request"] = request_characters;

  const AgentRecord& agent = request.agent;
  // Values fixed in the prepared context win over the agent record: its agent revision and canvas
  // id are used when present, the agent's own only otherwise.
  result.manifest = {
      {"kind", request.kind},
      {"conversationId", request.conversation_id},
      {"createdAt", request.created_at},
      {"agentId", agent.id},
      {"agentName", agent.name},
      {"agentRevision", context.agent_revision.value_or(agent.revision)},
      {"canvasId", json_or_null(context.canvas_id ? context.canvas_id : agent.canvas_id)},
      {"canvasRevision", json_or_null(context.canvas_revision)},
      {"preparationId", json_or_null(context.id)},
      {"contextScope", kContextScope},
      {"instructions", std::move(instructions_json)},
      {"sources", std::move(lists.sources)},
      {"history", std::move(history)},
      {"request", std::move(request_json)},
      {"totals", std::move(totals)},
      {"omissions", std::move(lists.omissions)},
      {"limits",
       {{"sourceCharacters", kSourceCharacterLimit},
        {"referenceCharacters", kReferenceCharacterLimit},
        {"referenceEach", kReferenceEachLimit},
        {"historyMessages", request.history_message_limit},
        {"historyCharacters", request.history_character_limit},
        {"messageClip", kMessageClipLimit}}},
      {"provider", {{"connector", "claude-code"}, {"model", json_or_null(context.model)}, {"effort", json_or_null(context.effort)}}}};
  return result;
}

}  // namespace elvast::chat
