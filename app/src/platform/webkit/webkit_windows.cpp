// The desktop web view's windows as the person handles them, the menu and
// the tray, and the program's context settings.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <cmath>

#include "platform/webkit/webkit_glue.h"

namespace elvast::webkit {

namespace {

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  auto label = shell->label_of_window(widget);
  if (!label) return FALSE;
  double scale = gtk_widget_get_scale_factor(widget);
  gint x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  shell->window_moved(*label, {static_cast<std::int32_t>(std::lround(x * scale)), static_cast<std::int32_t>(std::lround(y * scale))},
                      scale);
  return FALSE;
}

// The window's inner area is where its views sit: below the menu bar, when
// the window has one, as a client area would be.
void on_view_area_allocated(GtkWidget* area, GdkRectangle* allocation, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  auto label = shell->label_of_window(gtk_widget_get_toplevel(area));
  if (!label) return;
  double scale = gtk_widget_get_scale_factor(area);
  shell->window_resized(*label, {static_cast<std::uint32_t>(std::lround(allocation->width * scale)),
                                 static_cast<std::uint32_t>(std::lround(allocation->height * scale))});
}

gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  if (auto label = shell->label_of_window(widget)) {
    shell->window_state_changed(*label, (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0,
                                (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  if (auto label = shell->label_of_window(widget)) shell->window_focus_changed(*label, true);
  return FALSE;
}

gboolean on_focus_out(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  if (auto label = shell->label_of_window(widget)) shell->window_focus_changed(*label, false);
  return FALSE;
}

// The window manager's close button, or the keys that stand for it: the
// program decides, so the toolkit never destroys the window by itself.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  if (auto label = shell->label_of_window(widget)) shell->window_close_asked(*label);
  return TRUE;
}

// Test mode: the driver's session is told who we are, and a window it asks
// for is the program's first command view.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->options().application_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     // The driver may ask before start-up has opened the first
                     // window: the loop runs on until it has (or a while passed).
                     auto* shell = static_cast<WebKitShell*>(data);
                     auto deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
                     while (shell->automation_view() == nullptr && g_get_monotonic_time() < deadline) {
                       g_main_context_iteration(nullptr, TRUE);
                     }
                     return shell->automation_view();
                   }),
                   shell);
}

void on_menu_item(GtkMenuItem* item, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "elvast-menu-id"));
  if (id != nullptr) shell->model().menu_chosen(id);
}

void fill_menu(WebKitShell& shell, GtkWidget* menu, const std::vector<shell::MenuItem>& items) {
  for (const auto& item : items) {
    GtkWidget* entry = nullptr;
    if (item.kind == shell::MenuItem::Kind::separator) {
      entry = gtk_separator_menu_item_new();
    } else {
      entry = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      if (item.kind == shell::MenuItem::Kind::submenu) {
        auto* submenu = gtk_menu_new();
        fill_menu(shell, submenu, item.items);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry), submenu);
      } else {
        g_object_set_data_full(G_OBJECT(entry), "elvast-menu-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(entry, "activate", G_CALLBACK(on_menu_item), &shell);
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
}

}  // namespace

void allow_automation(WebKitShell& shell, WebKitWebContext* context) {
  if (!shell.options().automation) return;
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
}

void connect_window_signals(WebKitShell& shell, GtkWidget* window, GtkWidget* view_area) {
  gtk_widget_add_events(window, GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &shell);
  g_signal_connect(view_area, "size-allocate", G_CALLBACK(on_view_area_allocated), &shell);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), &shell);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), &shell);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), &shell);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &shell);
}

GtkWidget* build_menu(WebKitShell& shell, const std::vector<shell::MenuItem>& items, GtkWidget* previous) {
  auto* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  fill_menu(shell, menu, items);
  if (previous != nullptr) {
    gtk_widget_destroy(previous);
    g_object_unref(previous);
  }
  return menu;
}

GtkWidget* show_menu_bar(WebKitShell& shell, GtkWidget* box, const std::vector<shell::MenuItem>& items,
                         GtkWidget* previous) {
  if (previous != nullptr) gtk_widget_destroy(previous);
  auto* bar = gtk_menu_bar_new();
  fill_menu(shell, bar, items);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(box), bar, 0);
  return bar;
}

// The indicator asks the desktop's tray over the session bus; without one it
// simply stays unseen.
void* show_in_tray(WebKitShell& shell, GtkWidget* menu, void* indicator) {
  auto* tray = static_cast<AppIndicator*>(indicator);
  if (tray == nullptr) {
    tray = app_indicator_new("elvast", "applications-internet", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(tray, shell.options().application_name.c_str());
    app_indicator_set_status(tray, APP_INDICATOR_STATUS_ACTIVE);
  }
  app_indicator_set_menu(tray, GTK_MENU(menu));
  return tray;
}

shell::Result<std::string> window_png(GtkWidget* window) {
  auto* surface = gtk_widget_get_window(window);
  if (surface == nullptr) return std::unexpected("The window is not shown.");
  auto* pixels = gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface), gdk_window_get_height(surface));
  if (pixels == nullptr) return std::unexpected("The window could not be read.");
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save_to_buffer(pixels, &buffer, &size, "png", &error, nullptr);
  g_object_unref(pixels);
  if (!saved) {
    std::string message = error != nullptr ? error->message : "unknown";
    if (error != nullptr) g_error_free(error);
    return std::unexpected("The window could not be saved as an image (" + message + ").");
  }
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

}  // namespace elvast::webkit
