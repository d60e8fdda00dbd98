// Compiled by the build checks: a failure dropped on the floor must stop the
// build, while the same calls handled or ignored on purpose compile cleanly.
#include <string>

#include "commands/command_bodies.h"
#include "core/result.h"
#include "core/try.h"
#include "db/db_connection.h"
#include "shell/window_shell.h"

namespace {

elvast::Result<void, std::string> save_settings() { return std::unexpected(std::string("The disk is full.")); }

// A command body's answer is a Result too: a failure it drops never reaches the page.
elvast::CommandAnswer open_tab() { return std::unexpected(std::string("The tab could not be opened.")); }

struct Store {
  elvast::Result<int, std::string> count() const { return 3; }
};

elvast::Result<int, std::string> handled(const Store& store) {
  TRY(save_settings());
  ignore_failure(save_settings(), "the settings are written again at exit");
  ignore_failure(open_tab(), "the person can open the tab again");
  return TRY(store.count()) + 1;
}

}  // namespace

// What the window shell does can fail too, and the failure is a sentence for
// the person that must not vanish. (Outside the anonymous namespace, so that
// nothing calling it is no warning of its own.)
void hide_main(elvast::shell::WindowShell& shell) {
#ifdef DROP_SHELL_STATUS
  shell.hide_window("main");
#else
  ignore_failure(shell.hide_window("main"), "the window may already be closed");
#endif
}

// A statement that failed is a database result like any other: dropping it
// would report the change as made.
void clear_drafts(elvast::DbConnection& connection) {
#ifdef DROP_DB_RESULT
  connection.execute("DELETE FROM drafts");
#else
  ignore_failure(connection.execute("DELETE FROM drafts"), "the drafts are cleared again at the next start");
#endif
}

int main() {
  Store store;
#ifdef DROP_FREE_CALL
  save_settings();
#endif
#ifdef DROP_COMMAND_ANSWER
  open_tab();
#endif
#ifdef DROP_MEMBER_CALL
  store.count();
#endif
  return handled(store) ? 0 : 1;
}
