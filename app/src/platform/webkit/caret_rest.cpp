#include "platform/webkit/caret_rest.h"

#include <gtk/gtk.h>

#include <climits>
#include <utility>

namespace elvast::webkit {
namespace {

constexpr const char* kBlink = "gtk-cursor-blink";

// Driven from the GTK thread only, as every toolkit call is.
struct CaretRest {
  guint timer = 0;
  bool resting = false;
};

CaretRest& caret() {
  static CaretRest rest;
  return rest;
}

gboolean rest(gpointer) {
  caret().timer = 0;
  caret().resting = true;
  // The engine follows the toolkit's setting in every web process, so the
  // carets stop blinking and stay drawn.
  g_object_set(gtk_settings_get_default(), kBlink, FALSE, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

void wake_caret() {
  auto* settings = gtk_settings_get_default();
  if (!settings) return;
  auto& state = caret();
  // Back to the desktop's value, not to "on": a desktop without blinking stays so.
  if (std::exchange(state.resting, false)) gtk_settings_reset_property(settings, kBlink);
  if (state.timer) g_source_remove(std::exchange(state.timer, 0));
  gint seconds = 10;
  g_object_get(settings, "gtk-cursor-blink-timeout", &seconds, nullptr);
  // The toolkit counts the largest value as "never stop".
  if (seconds == INT_MAX) return;
  if (seconds <= 0) {
    rest(nullptr);
    return;
  }
  state.timer = g_timeout_add_seconds(static_cast<guint>(seconds), rest, nullptr);
}

}  // namespace elvast::webkit
