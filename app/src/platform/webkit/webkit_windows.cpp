// The desktop web view's windows as the person handles them, the menu and
// the program's context settings.
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <optional>

#include "platform/webkit/popup_first_frame.h"
#include "platform/webkit/webkit_glue.h"

namespace elvast::webkit {

namespace {

constexpr const char* kViewAreaKey = "elvast-view-area";

// The window's inner area is where its views sit: below the menu bar, when
// the window has one, as a client area would be, and inside the frame the
// window manager draws round a decorated window, which the toolkit's window
// position leaves out (it names the frame's corner).
void report_inner_area(WebKitShell& shell, GtkWidget* area, const GdkRectangle& allocation) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(area);
  auto label = shell.label_of_window(toplevel);
  if (!label) return;
  double scale = gtk_widget_get_scale_factor(area);
  gint x = 0, y = 0;
  gtk_widget_translate_coordinates(area, toplevel, 0, 0, &x, &y);
  if (GdkWindow* own = gtk_widget_get_window(toplevel); own != nullptr && gtk_widget_get_mapped(toplevel)) {
    GdkRectangle frame{};
    gint client_x = 0, client_y = 0;
    gdk_window_get_frame_extents(own, &frame);
    gdk_window_get_origin(own, &client_x, &client_y);
    x += client_x - frame.x;
    y += client_y - frame.y;
  }
  shell.window_resized(*label,
                       {static_cast<std::uint32_t>(std::lround(allocation.width * scale)),
                        static_cast<std::uint32_t>(std::lround(allocation.height * scale))},
                       {static_cast<std::int32_t>(std::lround(x * scale)), static_cast<std::int32_t>(std::lround(y * scale))});
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  auto label = shell->label_of_window(widget);
  if (!label) return FALSE;
  double scale = gtk_widget_get_scale_factor(widget);
  // A window manager frames a decorated window after it is first shown, and
  // may change the frame later, without moving the frame's corner.
  if (auto* area = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(widget), kViewAreaKey))) {
    GtkAllocation allocation{};
    gtk_widget_get_allocation(area, &allocation);
    report_inner_area(*shell, area, allocation);
  }
  gint x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  shell->window_moved(*label, {static_cast<std::int32_t>(std::lround(x * scale)), static_cast<std::int32_t>(std::lround(y * scale))});
  return FALSE;
}

// The toolkit tells of a new scale apart from any move or resize: a window
// dragged to a screen of another scale, or a screen whose scale the person
// changed. Its views are laid out again at that scale, as after a resize.
void on_scale_factor(GtkWidget* widget, GParamSpec*, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  auto label = shell->label_of_window(widget);
  auto* area = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(widget), kViewAreaKey));
  if (!label || area == nullptr) return;
  const double scale = gtk_widget_get_scale_factor(widget);
  shell->window_scale_changed(*label, scale,
                              {static_cast<std::uint32_t>(std::lround(gtk_widget_get_allocated_width(area) * scale)),
                               static_cast<std::uint32_t>(std::lround(gtk_widget_get_allocated_height(area) * scale))});
}

void on_view_area_allocated(GtkWidget* area, GdkRectangle* allocation, gpointer data) {
  report_inner_area(*static_cast<WebKitShell*>(data), area, *allocation);
}

// ---- the frame of an undecorated window ------------------------------------
//
// No window manager frames an undecorated window, so nothing would let the
// person resize it. Such a window keeps a thin frame of its own around its
// views: the pointer over it shows the resize cursor of that edge or corner,
// and a press there hands the drag to the window manager, as its own frame
// would. A maximised window has no frame.

constexpr int kFrameWidth = 4;
// Within this distance of a corner, a press on the frame takes the corner.
constexpr int kCornerReach = 16;

bool has_frame(GtkWidget* window) { return g_object_get_data(G_OBJECT(window), "elvast-frame") != nullptr; }

std::optional<GdkWindowEdge> frame_edge_at(GtkWidget* window, double x, double y) {
  const int frame = static_cast<int>(gtk_container_get_border_width(GTK_CONTAINER(window)));
  const int width = gtk_widget_get_allocated_width(window);
  const int height = gtk_widget_get_allocated_height(window);
  if (!has_frame(window) || frame == 0) return std::nullopt;
  bool left = x < frame, right = x >= width - frame, top = y < frame, bottom = y >= height - frame;
  if (!left && !right && !top && !bottom) return std::nullopt;
  if (top || bottom) {
    left = left || x < kCornerReach;
    right = right || x >= width - kCornerReach;
  }
  if (left || right) {
    top = top || y < kCornerReach;
    bottom = bottom || y >= height - kCornerReach;
  }
  if (top) return left ? GDK_WINDOW_EDGE_NORTH_WEST : right ? GDK_WINDOW_EDGE_NORTH_EAST : GDK_WINDOW_EDGE_NORTH;
  if (bottom) return left ? GDK_WINDOW_EDGE_SOUTH_WEST : right ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_SOUTH;
  return left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST;
}

const char* resize_cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "nwse-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "nesw-resize";
    case GDK_WINDOW_EDGE_NORTH:
    case GDK_WINDOW_EDGE_SOUTH: return "ns-resize";
    default: return "ew-resize";
  }
}

void show_frame_cursor(GtkWidget* window, std::optional<GdkWindowEdge> edge) {
  auto* surface = gtk_widget_get_window(window);
  if (surface == nullptr) return;
  GdkCursor* cursor = edge ? gdk_cursor_new_from_name(gtk_widget_get_display(window), resize_cursor_name(*edge)) : nullptr;
  gdk_window_set_cursor(surface, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
}

// Only the window's own surface is its frame: the views inside have theirs.
gboolean on_frame_motion(GtkWidget* window, GdkEventMotion* event, gpointer) {
  if (event->window != gtk_widget_get_window(window)) return FALSE;
  show_frame_cursor(window, frame_edge_at(window, event->x, event->y));
  return FALSE;
}

// A pointer that comes out of a view onto the frame and stops there brings
// no motion to the frame, only its arrival.
gboolean on_frame_entered(GtkWidget* window, GdkEventCrossing* event, gpointer) {
  if (event->window != gtk_widget_get_window(window)) return FALSE;
  show_frame_cursor(window, frame_edge_at(window, event->x, event->y));
  return FALSE;
}

gboolean on_frame_left(GtkWidget* window, GdkEventCrossing* event, gpointer) {
  if (event->window == gtk_widget_get_window(window)) show_frame_cursor(window, std::nullopt);
  return FALSE;
}

gboolean on_frame_press(GtkWidget* window, GdkEventButton* event, gpointer) {
  if (event->type != GDK_BUTTON_PRESS || event->button != 1 || event->window != gtk_widget_get_window(window)) return FALSE;
  auto edge = frame_edge_at(window, event->x, event->y);
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(GTK_WINDOW(window), *edge, static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

void style_frame(GtkWidget* window) {
  static GtkCssProvider* provider = [] {
    auto* made = gtk_css_provider_new();
    gtk_css_provider_load_from_data(made, "window.elvast-frame { background-color: #8a968d; }", -1, nullptr);
    return made;
  }();
  auto* style = gtk_widget_get_style_context(window);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_class(style, "elvast-frame");
}

gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  if (has_frame(widget)) {
    const bool filling = (event->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
    gtk_container_set_border_width(GTK_CONTAINER(widget), filling ? 0 : kFrameWidth);
  }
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
// for is the program's first command view. The engine ends the session by
// itself when a driven view loses its web process, which the driver only
// reports as a session it no longer knows: the log says when it ended.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->options().application_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "will-close", G_CALLBACK(+[](WebKitAutomationSession*, gpointer) {
                     std::fputs("elvast: the driver's automation session ended\n", stderr);
                   }),
                   nullptr);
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

// ---- popups ----------------------------------------------------------------

constexpr const char* kPopupGrabKey = "elvast-popup-grab";

bool on_wayland(GtkWidget* widget) { return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget)); }

void show_for_grab(GdkSeat*, GdkWindow*, gpointer popup) { gtk_widget_show(GTK_WIDGET(popup)); }

// A popup whose window the display server dismissed (Wayland ends a popup's
// grab on a press in another program) is hidden by the toolkit: the popup has
// lost the focus.
gboolean on_popup_unmapped(GtkWidget* popup, GdkEvent*, gpointer) {
  if (g_object_steal_data(G_OBJECT(popup), kPopupGrabKey) != nullptr) {
    GdkEvent focus{};
    focus.focus_change.type = GDK_FOCUS_CHANGE;
    focus.focus_change.window = gtk_widget_get_window(popup);
    focus.focus_change.in = FALSE;
    gtk_widget_send_focus_change(popup, &focus);
  }
  return FALSE;
}

// What a popup holding a grab on Wayland connected on its owner, to undo.
constexpr const char* kPopupKeysKey = "elvast-popup-keys";

struct OwnerKeys {
  GtkWidget* owner;
  gulong press;
  gulong release;
};

// A compositor may keep the keyboard on the owner's surface while its popup
// holds the grab (weston does): the owner's keys go to the popup, whose page
// is the one that has the keyboard then.
gboolean hand_key_to_popup(GtkWidget*, GdkEventKey* event, gpointer popup) {
  return gtk_widget_get_visible(GTK_WIDGET(popup)) && gtk_window_propagate_key_event(GTK_WINDOW(popup), event);
}

void hand_owner_keys_to(GtkWidget* popup) {
  GtkWindow* owner = gtk_window_get_transient_for(GTK_WINDOW(popup));
  if (owner == nullptr || g_object_get_data(G_OBJECT(popup), kPopupKeysKey) != nullptr) return;
  auto* keys = new OwnerKeys{GTK_WIDGET(owner), g_signal_connect(owner, "key-press-event", G_CALLBACK(hand_key_to_popup), popup),
                             g_signal_connect(owner, "key-release-event", G_CALLBACK(hand_key_to_popup), popup)};
  g_object_set_data(G_OBJECT(popup), kPopupKeysKey, keys);
}

void take_back_owner_keys(GtkWidget* popup) {
  auto* keys = static_cast<OwnerKeys*>(g_object_steal_data(G_OBJECT(popup), kPopupKeysKey));
  if (keys == nullptr) return;
  g_signal_handler_disconnect(keys->owner, keys->press);
  g_signal_handler_disconnect(keys->owner, keys->release);
  delete keys;
}

void on_owner_press(GtkGestureMultiPress* gesture, gint, gdouble, gdouble, gpointer data) {
  GtkWidget* owner = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
  static_cast<WebKitShell*>(data)->owner_pressed(owner);
}

}  // namespace

void make_popup_surface(GtkWidget* popup) {
  // A menu dropped from the toolbar: on Wayland this hint makes the popup
  // window a popup of its parent's surface.
  gtk_window_set_type_hint(GTK_WINDOW(popup), GDK_WINDOW_TYPE_HINT_DROPDOWN_MENU);
  g_signal_connect(popup, "unmap-event", G_CALLBACK(on_popup_unmapped), nullptr);
  hide_views_until_drawn(popup);
}

void place_popup_surface(GtkWidget* popup, GtkWidget* owner_area, const GdkRectangle& place) {
  GtkWidget* owner = gtk_widget_get_toplevel(owner_area);
  gint x = 0, y = 0;
  gtk_widget_translate_coordinates(owner_area, owner, place.x, place.y, &x, &y);
  gtk_widget_realize(popup);
  GdkWindow* surface = gtk_widget_get_window(popup);
  // The placement is asked for at the surface's size, which the toolkit
  // would change only later: on Wayland the popup would keep the size (and
  // the pixels) of the panel it showed before.
  gdk_window_resize(surface, place.width, place.height);
  // The corner of the popup at the point: no flip or slide, since the page
  // has already kept the panel inside the window.
  const GdkRectangle anchor{x, y, 1, 1};
  gdk_window_move_to_rect(surface, &anchor, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, static_cast<GdkAnchorHints>(0), 0, 0);
}

void show_popup_surface(GtkWidget* popup) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(popup));
  if (!on_wayland(popup) || seat == nullptr || gtk_widget_get_visible(popup)) {
    gtk_widget_show(popup);
    return;
  }
  // Wayland gives a popup the keyboard only while it holds a grab, taken as
  // it is mapped; presses in the program's own windows still reach them.
  gtk_widget_realize(popup);
  const GdkGrabStatus grabbed = gdk_seat_grab(seat, gtk_widget_get_window(popup), GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr,
                                              nullptr, show_for_grab, popup);
  if (grabbed == GDK_GRAB_SUCCESS) {
    g_object_set_data(G_OBJECT(popup), kPopupGrabKey, seat);
    hand_owner_keys_to(popup);
  }
  gtk_widget_show(popup);
}

void hide_popup_surface(GtkWidget* popup) {
  take_back_owner_keys(popup);
  if (auto* seat = static_cast<GdkSeat*>(g_object_steal_data(G_OBJECT(popup), kPopupGrabKey))) gdk_seat_ungrab(seat);
  gtk_widget_hide(popup);
}

bool focus_popup_surface(GtkWidget* popup) {
  // The grab taken as it was shown gives a Wayland popup the keyboard.
  if (on_wayland(popup)) return g_object_get_data(G_OBJECT(popup), kPopupGrabKey) != nullptr;
  return focus_unmanaged_window(popup);
}

void watch_presses_for_popups(WebKitShell& shell, GtkWidget* window) {
  // Only where a popup keeps the keyboard through a press in its owner.
  if (!on_wayland(window)) return;
  GtkGesture* press = gtk_gesture_multi_press_new(window);
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
  g_signal_connect(press, "pressed", G_CALLBACK(on_owner_press), &shell);
  // The gesture lives as long as its window.
  g_object_set_data_full(G_OBJECT(window), "elvast-popup-presses", press, g_object_unref);
}

void allow_automation(WebKitShell& shell, WebKitWebContext* context) {
  if (!shell.options().automation) return;
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
}

bool make_see_through(GtkWidget* window) {
  auto* screen = gtk_widget_get_screen(window);
  auto* visual = gdk_screen_get_rgba_visual(screen);
  if (visual == nullptr || !gdk_screen_is_composited(screen)) return false;
  gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  // The containers between the window and its views paint the theme's
  // background by default, which would hide what lies behind.
  static GtkCssProvider* provider = [] {
    auto* made = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        made, "window.elvast-see-through, window.elvast-see-through box, window.elvast-see-through layout { background-color: transparent; }",
        -1, nullptr);
    return made;
  }();
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_class(gtk_widget_get_style_context(window), "elvast-see-through");
  return true;
}

int add_resize_frame(GtkWidget* window) {
  g_object_set_data(G_OBJECT(window), "elvast-frame", GINT_TO_POINTER(1));
  gtk_container_set_border_width(GTK_CONTAINER(window), kFrameWidth);
  style_frame(window);
  gtk_widget_add_events(window, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(window, "motion-notify-event", G_CALLBACK(on_frame_motion), nullptr);
  g_signal_connect(window, "enter-notify-event", G_CALLBACK(on_frame_entered), nullptr);
  g_signal_connect(window, "leave-notify-event", G_CALLBACK(on_frame_left), nullptr);
  g_signal_connect(window, "button-press-event", G_CALLBACK(on_frame_press), nullptr);
  return kFrameWidth;
}

void trust_fixture_certificate(const WebKitOptions& options, WebKitWebContext* context) {
  if (!options.trusted_certificate_pem) return;
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_pem(options.trusted_certificate_pem->c_str(), -1, &error);
  if (certificate == nullptr) {
    // The fixture was checked at start-up; a certificate GLib cannot read is
    // trusted nowhere, and its pages fail as any untrusted site does.
    g_clear_error(&error);
    return;
  }
  for (const auto& host : options.trusted_hosts) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  }
  g_object_unref(certificate);
}

void connect_window_signals(WebKitShell& shell, GtkWidget* window, GtkWidget* view_area) {
  gtk_widget_add_events(window, GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK);
  g_object_set_data(G_OBJECT(window), kViewAreaKey, view_area);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &shell);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_factor), &shell);
  g_signal_connect(view_area, "size-allocate", G_CALLBACK(on_view_area_allocated), &shell);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), &shell);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), &shell);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), &shell);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &shell);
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
