/*
 * Turns a named call from a page into one typed body call and one answer. A constant table maps
 * each name to a runner that reads its arguments and hands them to the plugged body, and a flag in
 * the same row decides whether that happens on the caller's thread or through the task runner. The
 * dispatcher's state is immutable and shared with running tasks, so they can outlive the
 * dispatcher object. The last function joins the permission check and the dispatcher to the shell.
 */
#include "commands/dispatch.h"

#include <array>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "commands/request_threads.h"
#include "config/command_names.h"
#include "core/try.h"

namespace elvast {
namespace {

using Runner = CommandAnswer (*)(const CommandBodies&, const CommandContext&, const CommandArguments&);

// One table row. With `in_place` set, the runner finishes on the calling thread before `dispatch`
// returns, so a body that waits belongs in a row where it is false. `run` is a plain function
// pointer, which a lambda without captures converts to, and that lets the whole table be a
// compile-time constant.
struct CommandEntry {
  std::string_view name;
  bool in_place;
  Runner run;
};

// Args is deduced from the body and from the arguments passed, so a runner that fills the wrong
// struct for its body does not compile.
template <typename... Args>
CommandAnswer call(const CommandBody<Args...>& body, std::string_view name, const CommandContext& context,
                   const Args&... args) {
  // Calling an empty std::function would throw std::bad_function_call, and the page would read
  // that exception's text instead of the intended sentence.
  if (!body) return std::unexpected(command_unavailable_message(name));
  return body(context, args...);
}

// One runner per command: the arguments are taken in the order of the
// command's table row, and the first that fails ends the call.
constexpr std::array<CommandEntry, 30> kCommands = {{
    {"app_update_cancel", true,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments&) {
       // Runners without arguments leave the last parameter unnamed and never look at it, so
       // anything the page sends along, even a plain string, is ignored.
       return call(b.app_update_cancel, "app_update_cancel", c);
     }},
    {"app_update_check", false,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments&) {
       return call(b.app_update_check, "app_update_check", c);
     }},
    {"app_update_install", false,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments& a) -> CommandAnswer {
       // The lambda spells out its return type because it has two ways out: the error of a failed
       // argument and the body's own answer.
       AppUpdateInstallArgs args{.version = TRY(a.optional_text("version"))};
       return call(b.app_update_install, "app_update_install", c, args);
     }},
    {"app_update_status", true,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments&) {
       return call(b.app_update_status, "app_update_status", c);
     }},
    {"browser_state", true,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments& a) -> CommandAnswer {
       BrowserStateArgs args{};
       args.action = TRY(a.text("action"));
       // A `null` value counts as absent here, so the body cannot tell {"value": null} from a call
       // without the key. Commands that must see `null` read the key with `json` instead.
       args.value = TRY(a.optional_json("value"));
       return call(b.browser_state, "browser_state", c, args);
     }},
    {"browser_tab", false,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments& a) -> CommandAnswer {
       // Only `action` is required. The other twelve stay empty when the page leaves them out, and
       // deciding which of them an action needs is left to the body.
       BrowserTabArgs args{};
       args.action = TRY(a.text("action"));
       args.tab = TRY(a.optional_text("tab"));
       args.url = TRY(a.optional_text("url"));
       args.navigate = TRY(a.optional_flag("navigate"));
       args.top = TRY(a.optional_number("top"));
       args.left = TRY(a.optional_number("left"));
       args.games = TRY(a.optional_flag("games"));
       args.request = TRY(a.optional_json("request"));
       args.project = TRY(a.optional_text("project"));
       args.release = TRY(a.optional_text("release"));
       // The page's keys are camel case while the fields are snake case. The string must match the
       // page's spelling, since a misspelt optional key is not an error but simply reads as
       // absent.
       args.to_window = TRY(a.optional_text("toWindow"));
       args.record = TRY(a.optional_json("record"));
       args.group = TRY(a.optional_json("group"));
       return call(b.browser_tab, "browser_tab", c, args);
     }},
    {"chrome_popup", false,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments& a) -> CommandAnswer {
       // The key must be there, but its value may be of any kind, `null` included, so checking the
       // shape is the body's work.
       ChromePopupArgs args{.request = TRY(a.json("request"))};
       return call(b.chrome_popup, "chrome_popup", c, args);
     }},
    {"desktop_profile", true,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments&) {
       return call(b.desktop_profile, "desktop_profile", c);
     }},
    {"desktop_project", false,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments& a) -> CommandAnswer {
       DesktopProjectArgs args{};
       args.action = TRY(a.text("action"));
       args.path = TRY(a.optional_text("path"));
       args.text = TRY(a.optional_text("text"));
       args.base_hash = TRY(a.optional_text("baseHash"));
       args.force = TRY(a.optional_flag("force"));
       return call(b.desktop_project, "desktop_project", c, args);
     }},
    {"desktop_settings", true,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments& a) -> CommandAnswer {
       DesktopSettingsArgs args{};
       args.action = TRY(a.text("action"));
       args.games_enabled = TRY(a.optional_flag("gamesEnabled"));
       args.shade = TRY(a.optional_text("shade"));
       return call(b.desktop_settings, "desktop_settings", c, args);
     }},
    {"desktop_shortcut", true,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments& a) -> CommandAnswer {
       DesktopShortcutArgs args{.target = TRY(a.text("target"))};
       return call(b.desktop_shortcut, "desktop_shortcut", c, args);
     }},
    {"desktop_window", true,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments& a) -> CommandAnswer {
       DesktopWindowArgs args{};
       args.action = TRY(a.text("action"));
       args.target = TRY(a.optional_text("target"));
       return call(b.desktop_window, "desktop_window", c, args);
     }},
    {"games_extension", false,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments& a) -> CommandAnswer {
       GamesExtensionArgs args{.action = TRY(a.text("action"))};
       return call(b.games_extension, "games_extension", c, args);
     }},
    {"games_play", false,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments&) {
       return call(b.games_play, "games_play", c);
     }},
    {"games_status", true,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments&) {
       return call(b.games_status, "games_status", c);
     }},
    {"games_update", false,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments&) {
       return call(b.games_update, "games_update", c);
     }},
    {"games_use_previous", true,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments&) {
       return call(b.games_use_previous, "games_use_previous", c);
     }},
    {"identity_check", false,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments& a) -> CommandAnswer {
       IdentityCheckArgs args{};
       args.tab = TRY(a.optional_text("tab"));
       args.link = TRY(a.optional_flag("link"));
       return call(b.identity_check, "identity_check", c, args);
     }},
    {"marketplace_action", false,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments& a) -> CommandAnswer {
       MarketplaceActionArgs args{};
       args.id = TRY(a.text("id"));
       // Read after `id`, so a call that lacks `id` and also names an unknown action is told about
       // `id`.
       args.action = TRY(a.action("action"));
       return call(b.marketplace_action, "marketplace_action", c, args);
     }},
    {"marketplace_catalog", true,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments&) {
       return call(b.marketplace_catalog, "marketplace_catalog", c);
     }},
    {"popup_event", true,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments& a) -> CommandAnswer {
       PopupEventArgs args{.event = TRY(a.json("event"))};
       return call(b.popup_event, "popup_event", c, args);
     }},
    {"room_leave", false,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments&) {
       return call(b.room_leave, "room_leave", c);
     }},
    {"room_stage", true,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments& a) -> CommandAnswer {
       // All five keys are required, and the numbers are read before the flag: {"x": "1",
       // "visible": 1} is rejected for `x`, and `visible` is never reached.
       RoomStageArgs args{};
       args.x = TRY(a.number("x"));
       args.y = TRY(a.number("y"));
       args.width = TRY(a.number("width"));
       args.height = TRY(a.number("height"));
       args.visible = TRY(a.flag("visible"));
       return call(b.room_stage, "room_stage", c, args);
     }},
    {"set_modal", true,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments& a) -> CommandAnswer {
       SetModalArgs args{.open = TRY(a.flag("open"))};
       return call(b.set_modal, "set_modal", c, args);
     }},
    {"show_tab", true,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments& a) -> CommandAnswer {
       ShowTabArgs args{.tab = TRY(a.text("tab"))};
       return call(b.show_tab, "show_tab", c, args);
     }},
    {"sign_out", true,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments&) {
       return call(b.sign_out, "sign_out", c);
     }},
    {"workspace_feed", false,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments& a) -> CommandAnswer {
       WorkspaceFeedArgs args{};
       args.action = TRY(a.text("action"));
       args.id = TRY(a.optional_text("id"));
       return call(b.workspace_feed, "workspace_feed", c, args);
     }},
    {"workspace_index", false,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments& a) -> CommandAnswer {
       WorkspaceIndexArgs args{};
       args.action = TRY(a.text("action"));
       args.parent_id = TRY(a.optional_text("parentId"));
       args.agent_id = TRY(a.optional_text("agentId"));
       args.title = TRY(a.optional_text("title"));
       return call(b.workspace_index, "workspace_index", c, args);
     }},
    {"workspace_search", false,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments& a) -> CommandAnswer {
       WorkspaceSearchArgs args{.q = TRY(a.text("q"))};
       return call(b.workspace_search, "workspace_search", c, args);
     }},
    {"workspace_work", false,
     [](const CommandBodies& b, const CommandContext& c, const CommandArguments& a) -> CommandAnswer {
       WorkspaceWorkArgs args{.tab = TRY(a.optional_text("tab"))};
       return call(b.workspace_work, "workspace_work", c, args);
     }},
}};

// Compares the two lists position by position, so the rows must stand in the same order as
// kCommandNames, not merely hold the same names. A row left out leaves a default entry with an
// empty name at the end of the array, which fails the comparison too.
constexpr bool table_matches_names() {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (kCommands[i].name != kCommandNames[i]) return false;
  }
  return true;
}
static_assert(table_matches_names(), "the dispatcher serves exactly the commands the permission tables know");

// The lengths of the shortest names (`show_tab`, `sign_out`) and of the longest
// (`marketplace_catalog`). A new command outside this range needs these changed as well, or
// find_command rejects it before it looks at the table.
constexpr std::size_t kShortestName = 8;
constexpr std::size_t kLongestName = 19;

// The result points into the constant table, which lives as long as the program, so a task may
// keep the pointer after `dispatch` has returned. Null means that the name is unknown.
const CommandEntry* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const auto& entry : kCommands) {
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string command_unavailable_message(std::string_view command) {
  return fmt::format("This is not available in this version of Elvast yet ({}).", command);
}

TaskRunner detached_task_runner() {
  return [](std::function<void()> task) {
    // The task is moved away here, so after a refusal the caller cannot count on getting it back.
    // Whatever is needed to answer the page must be held outside the task, as `dispatch` does with
    // the responder.
    if (auto started = request_threads().run(std::move(task)); !started) {
      // The type matters: `dispatch` catches std::system_error and turns it into a rejection for
      // the page.
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), started.error());
    }
  };
}

// What a call needs after `dispatch` has returned. It is held as const and read without a lock by
// tasks that may run at once, so bodies are fixed at construction and a body of a task command
// must cope with being entered by several calls together.
struct CommandDispatcher::State {
  // Only a reference: the shell must outlive every task that still holds this state.
  shell::WindowShell& shell;
  CommandBodies bodies;
  TaskRunner tasks;

  // Runs one call to its answer; a body that throws is answered with the
  // exception's text, so a page's promise never stays pending.
  CommandAnswer run(const CommandEntry& entry, const shell::CommandCall& call) const {
    CommandContext context{shell, call.webview_label, call.window_label};
    try {
      // CommandArguments keeps a reference to `call.arguments` and a view of the name, both of
      // which outlive this expression. Reading the arguments happens inside the try as well, so an
      // exception there is also answered.
      return entry.run(bodies, context, CommandArguments(entry.name, call.arguments));
    } catch (const std::exception& failure) {
      return std::unexpected(std::string(failure.what()));
    }
  }
};

CommandDispatcher::CommandDispatcher(shell::WindowShell& shell, CommandBodies bodies, TaskRunner tasks)
    : state_(std::make_shared<const State>(State{shell, std::move(bodies), std::move(tasks)})) {}

bool CommandDispatcher::dispatch(shell::CommandCall call, shell::CommandResponder respond) const {
  // The lookup comes first because `call` is moved into the task further down, and because an
  // unknown name must return before the responder is used.
  const CommandEntry* entry = find_command(call.name);
  if (!entry) return false;
  if (entry->in_place) {
    respond(state_->run(*entry, call));
    return true;
  }
  // Shared between the task and the handler below: if the runner throws, the task may already be
  // gone, and this copy is what can still answer the page.
  auto shared = std::make_shared<shell::CommandResponder>(std::move(respond));
  try {
    // The lambda takes its own share of the state, so the bodies stay alive until the task ends
    // even if the dispatcher is destroyed first.
    state_->tasks([state = state_, entry, call = std::move(call), shared] { (*shared)(state->run(*entry, call)); });
  } catch (const std::system_error& failure) {
    // No thread could be made (the system is out of them): the page hears
    // so, and the program goes on.
    (*shared)(std::unexpected(fmt::format("Elvast could not start this now ({}). Please try again.", failure.what())));
  }
  // A call refused for want of a thread has been answered, so it counts as taken too.
  return true;
}

// Both callbacks own what they use, since the shell keeps them after this function returns. The
// first decides whether the caller may use the command, and its error is the sentence of the
// refusal; the second runs the call.
void install_command_handler(shell::WindowShell& shell, CommandPermissions permissions, CommandDispatcher dispatcher) {
  shell.set_command_handler(
      [permissions = std::move(permissions)](const shell::CommandCall& call) -> shell::Status {
        // The window label goes first and the web view label second. Both are strings, so swapping
        // them would compile and check the wrong caller.
        auto access = check_command_access(permissions, call.name,
                                           {call.window_label, call.webview_label, call.local_page});
        if (!access) return std::unexpected(std::move(access).error());
        return {};
      },
      [dispatcher = std::move(dispatcher)](shell::CommandCall call, shell::CommandResponder respond) {
        return dispatcher.dispatch(std::move(call), std::move(respond));
      });
}

}  // namespace elvast
