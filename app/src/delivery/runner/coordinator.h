#pragma once
// The coordinator: when the builder asks the person a question, the person's
// main agent (the Assistant) first judges whether it can answer on the
// person's behalf, in a short Claude Code run of its own with no tools, no
// settings and no session kept. Only a complete, well-formed answer is used;
// anything else leaves the question to the person.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "delivery/runner/job_context.h"

namespace elvast::chat {
class ChatAgents;
}

namespace elvast::delivery {

inline constexpr std::chrono::seconds kCoordinatorLimit{90};
inline constexpr std::size_t kCoordinatorRequestChars = 8000;
inline constexpr std::size_t kCoordinatorAnswerBytes = 2000;

// Consults the main agent of `agents` for each question of a job, running
// Claude Code in <delivery folder>/coordinator. Never fails: a failure on
// the way leaves the question to the person.
Coordinator make_coordinator(std::shared_ptr<chat::ChatAgents> agents, std::filesystem::path delivery_folder,
                             ProgramFinder find_program);

// "- <question> (options: <label>, <label>)" for each question of the tool
// input, joined with line feeds.
std::string coordinator_question_lines(const Json& input);
// The answers in the reply, keyed by the exact question text and trimmed;
// none when the reply defers to the person, holds no JSON object, or leaves
// a question without an answer of 1 to 2,000 bytes.
std::optional<Json> coordinator_answers(std::string_view reply, const Json& input);

}  // namespace elvast::delivery
