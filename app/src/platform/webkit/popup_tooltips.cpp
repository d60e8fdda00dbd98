#include "platform/webkit/popup_tooltips.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace elvast::webkit {

namespace {

bool shows_an_owned_window(GtkWidget* toplevel) {
  if (!GTK_IS_WINDOW(toplevel)) return false;
  GList* windows = gtk_window_list_toplevels();
  bool shown = false;
  for (GList* at = windows; at != nullptr && !shown; at = at->next) {
    auto* window = GTK_WINDOW(at->data);
    shown = gtk_window_get_transient_for(window) == GTK_WINDOW(toplevel) && gtk_widget_get_visible(GTK_WIDGET(window));
  }
  g_list_free(windows);
  return shown;
}

constexpr char kPressed[] = "elvast-tooltips-pressed";

bool pressed_since_last_move(GtkWidget* view) { return g_object_get_data(G_OBJECT(view), kPressed) != nullptr; }

gboolean quiet_until_moved(GtkWidget* view, GdkEventButton*, gpointer) {
  g_object_set_data(G_OBJECT(view), kPressed, GINT_TO_POINTER(1));
  return FALSE;
}

// A move with a button held belongs to the press (a drag, a hand's tremor):
// the click that ends it may still take a title away.
gboolean speak_again_when_moved(GtkWidget* view, GdkEventMotion* motion, gpointer) {
  constexpr auto kButtons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
  if ((motion->state & kButtons) == 0) g_object_set_data(G_OBJECT(view), kPressed, nullptr);
  return FALSE;
}

// Runs before the view's own handler, which would answer with the text the
// engine kept; stopping the emission here leaves the answer "no tooltip".
gboolean on_query_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer) {
  if (!pressed_since_last_move(view) && !shows_an_owned_window(gtk_widget_get_toplevel(view))) return FALSE;
  g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

}  // namespace

void hold_tooltips_under_popups(WebKitWebView* view) {
  g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(quiet_until_moved), nullptr);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(speak_again_when_moved), nullptr);
}

void clear_tooltips_when_shown(GtkWidget* owned) {
  // The toolkit asks the widget under the pointer again, which now says none.
  g_signal_connect(owned, "map",
                   G_CALLBACK(+[](GtkWidget* window, gpointer) {
                     if (auto* owner = gtk_window_get_transient_for(GTK_WINDOW(window))) {
                       gtk_widget_trigger_tooltip_query(GTK_WIDGET(owner));
                     }
                   }),
                   nullptr);
}

}  // namespace elvast::webkit
