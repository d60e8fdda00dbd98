#include "platform/webkit/webkit_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "core/try.h"
#include "platform/desktop_open.h"
#include "platform/webkit/folder_chooser.h"
#include "platform/webkit/input_order.h"
#include "platform/webkit/popup_tooltips.h"
#include "platform/webkit/shared_process_start.h"
#include "platform/webkit/webkit_glue.h"

namespace elvast::webkit {

using shell::PhysicalPosition;
using shell::PhysicalRect;
using shell::PhysicalSize;
using shell::Result;
using shell::Status;

namespace {

constexpr shell::LogicalSize kDefaultInnerSize{800, 600};

int logical(double physical, double scale) { return static_cast<int>(std::lround(physical / scale)); }

GdkRectangle logical(const PhysicalRect& rect, double scale) {
  return {logical(rect.position.x, scale), logical(rect.position.y, scale), std::max(1, logical(rect.size.width, scale)),
          std::max(1, logical(rect.size.height, scale))};
}

// Whether the computer has a graphics device to render with. Without one the
// engine's accelerated compositing runs on an emulated GL, which costs every
// page far more processor time than the engine's own painting.
bool has_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

bool display_available() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// ---- start and end ----------------------------------------------------------

Result<std::unique_ptr<WebKitShell>> WebKitShell::start(WebKitOptions options) {
  if (!display_available() || !gtk_init_check(nullptr, nullptr)) {
    return std::unexpected("No display is available for the program's windows.");
  }
  // Read by the engine as its first view is made; a value the person set stays.
  if (!has_render_node()) ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  std::unique_ptr<WebKitShell> shell(new WebKitShell(std::move(options)));
  return shell;
}

WebKitShell::WebKitShell(WebKitOptions options)
    : ModelledShell(shell::SchemeAddress::own_scheme),
      options_(std::move(options)),
      main_thread_(std::this_thread::get_id()),
      ending_(g_cancellable_new()) {
  set_opener(open_with_desktop);
  set_folder_chooser(gtk_folder_chooser(*this));
  // Posted tasks run inside GTK's own loop, on its thread.
  model_.loop().set_wakeup([this] {
    g_idle_add(
        [](gpointer shell) -> gboolean {
          static_cast<WebKitShell*>(shell)->model_.loop().run_pending();
          return G_SOURCE_REMOVE;
        },
        this);
  });
  auto data = options_.data_folder.string();
  auto cache = (options_.data_folder / "cache").string();
  auto* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                  cache.c_str(), nullptr);
  default_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  allow_automation(*this, default_context_);
  trust_fixture_certificate(options_, default_context_);
  serve_bundled_requests(*this, default_context_);
  save_downloads_of(*this, default_context_);
}

WebKitShell::~WebKitShell() {
  g_cancellable_cancel(ending_);
  model_.loop().set_wakeup({});
  for (const auto& label : model_.window_labels()) {
    ignore_failure(close_window(label), "the program is ending; a window that is gone is closed already");
  }
  for (auto& [folder, context] : contexts_) g_object_unref(context);
  if (default_context_ != nullptr) g_object_unref(default_context_);
  // Let the toolkit finish what closing started before the process goes on.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_object_unref(ending_);
}

int WebKitShell::run(std::function<void()> on_ready) {
  if (on_ready) on_ready();
  auto& loop = model_.loop();
  loop.run_pending();
  while (!loop.exit_code()) g_main_context_iteration(nullptr, TRUE);
  return *loop.exit_code();
}

template <typename R>
R WebKitShell::on_main(std::function<R()> work) const {
  if (std::this_thread::get_id() == main_thread_) return work();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
  auto answer = task->get_future();
  // An idle source, not an invoke: GLib runs an invoke on the calling thread
  // whenever no thread holds the loop at that moment.
  g_idle_add_full(G_PRIORITY_DEFAULT,
      [](gpointer held) -> gboolean {
        (**static_cast<std::shared_ptr<std::packaged_task<R()>>*>(held))();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<std::packaged_task<R()>>(task),
      [](gpointer held) { delete static_cast<std::shared_ptr<std::packaged_task<R()>>*>(held); });
  if (answer.wait_for(options_.call_timeout) != std::future_status::ready) {
    return R(std::unexpected("The window did not answer in time."));
  }
  return answer.get();
}

// ---- windows ----------------------------------------------------------------

Status WebKitShell::create_window(const std::string& label, shell::WindowSettings settings) {
  return on_main<Status>([this, label, settings]() -> Status {
    TRY(model_.add_window(label));
    if (settings.popup && !settings.owner) return std::unexpected(std::string("A popup needs the window it belongs to."));
    auto* widget = gtk_window_new(settings.popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_decorated(window, settings.decorations);
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
    auto size = settings.inner_size.value_or(kDefaultInnerSize);
    // The size asked for is the inner area's; a frame goes round it.
    const int frame = !settings.decorations && settings.resizable ? add_resize_frame(widget) : 0;
    gtk_window_set_default_size(window, static_cast<int>(std::lround(size.width)) + 2 * frame,
                                static_cast<int>(std::lround(size.height)) + 2 * frame);
    if (settings.min_inner_size) {
      // The smallest size is the inner area's too, with the frame round it.
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(std::lround(settings.min_inner_size->width)) + 2 * frame;
      hints.min_height = static_cast<int>(std::lround(settings.min_inner_size->height)) + 2 * frame;
      gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (settings.position) {
      gtk_window_move(window, static_cast<int>(std::lround(settings.position->x)), static_cast<int>(std::lround(settings.position->y)));
    }
    // Asked before the window is shown, the window manager maximises it on
    // the screen of its position and keeps that size and place to restore.
    if (settings.maximized) gtk_window_maximize(window);
    if (settings.owner) {
      std::lock_guard lock(mutex_);
      if (auto owner = windows_.find(*settings.owner); owner != windows_.end()) {
        gtk_window_set_transient_for(window, GTK_WINDOW(owner->second.widget));
        clear_tooltips_when_shown(widget);
      }
    }
    // A layout, unlike a box, lets each view sit at the bounds the program
    // gives it and never stops the person from making the window smaller.
    auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    auto* layout = gtk_layout_new(nullptr, nullptr);
    gtk_box_pack_end(GTK_BOX(box), layout, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(widget), box);
    gtk_widget_show(layout);
    gtk_widget_show(box);
    Window record{widget, box, layout, nullptr, settings.transparent, false};
    if (settings.transparent) record.see_through = make_see_through(widget);
    if (settings.popup) {
      record.popup = true;
      record.owner = *settings.owner;
      make_popup_surface(widget);
    } else {
      watch_presses_for_popups(*this, widget);
    }
    if (auto menu = model_.menu(); !menu.empty()) {
      record.menu_bar = show_menu_bar(*this, box, menu, nullptr);
      // The size asked for is the inner area's; the menu bar comes on top.
      int bar = 0;
      gtk_widget_get_preferred_height(record.menu_bar, nullptr, &bar);
      gtk_window_set_default_size(window, static_cast<int>(std::lround(size.width)) + 2 * frame,
                                  static_cast<int>(std::lround(size.height)) + bar + 2 * frame);
    }
    const auto place = [&](shell::WindowGeometry& g) {
      g.scale = gtk_widget_get_scale_factor(widget);
      g.size = {static_cast<std::uint32_t>(std::lround(size.width * g.scale)),
                static_cast<std::uint32_t>(std::lround(size.height * g.scale))};
      if (settings.position) {
        g.position = {static_cast<std::int32_t>(std::lround(settings.position->x * g.scale)),
                      static_cast<std::int32_t>(std::lround(settings.position->y * g.scale))};
      }
      g.visible = settings.visible;
      g.maximized = settings.maximized;
    };
    ignore_failure(model_.change_geometry(label, place),
                   "the window was added just before; its geometry follows the first layout otherwise");
    {
      std::lock_guard lock(mutex_);
      windows_[label] = record;
    }
    connect_window_signals(*this, widget, layout);
    watch_native_window(*this, widget);
    // A window on the screen draws its views at once, and the engine holds
    // the main thread (up to half a second) until a view's web process has
    // painted. Pages of the program's own schemes are answered on this same
    // thread, and a page paints only once its style sheets came: a window
    // shown before its first page had loaded stalled every page's requests.
    // So it is shown when a page of it has loaded, or after some patience.
    if (settings.visible) {
      std::lock_guard lock(mutex_);
      auto& made = windows_.at(label);
      made.held_until_loaded = true;
      made.present_when_shown = settings.focused;
      made.patience_timer = g_timeout_add_full(
          G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(1, options_.first_page_patience.count())),
          [](gpointer data) -> gboolean {
            auto* held = static_cast<std::pair<WebKitShell*, std::string>*>(data);
            std::lock_guard lock(held->first->mutex_);
            if (auto found = held->first->windows_.find(held->second); found != held->first->windows_.end()) {
              found->second.patience_timer = 0;
              held->first->show_held_window(found->second);
            }
            return G_SOURCE_REMOVE;
          },
          new std::pair<WebKitShell*, std::string>(this, label),
          [](gpointer data) { delete static_cast<std::pair<WebKitShell*, std::string>*>(data); });
    }
    return {};
  });
}

void WebKitShell::stop_holding(Window& window) {
  window.held_until_loaded = false;
  if (window.patience_timer != 0) g_source_remove(std::exchange(window.patience_timer, 0));
}

void WebKitShell::show_held_window(Window& window) {
  if (!window.held_until_loaded) return;
  stop_holding(window);
  gtk_widget_show(window.widget);
  if (window.present_when_shown) gtk_window_present(GTK_WINDOW(window.widget));
}

void WebKitShell::page_loaded(WebKitWebView* view) {
  auto label = label_of_view(view);
  auto window_label = label ? model_.window_of(*label) : std::nullopt;
  if (!window_label) return;
  std::lock_guard lock(mutex_);
  if (auto found = windows_.find(*window_label); found != windows_.end()) show_held_window(found->second);
}

double WebKitShell::scale_of(const std::string& window_label) const {
  auto geometry = model_.geometry(window_label);
  return geometry ? geometry->scale : 1.0;
}

Status WebKitShell::change_window(const std::string& label, const std::function<void(Window&, double)>& change) {
  return on_main<Status>([this, label, change]() -> Status {
    const double scale = scale_of(label);
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::unexpected(shell::window_not_open_message(label));
    change(found->second, scale);
    return {};
  });
}

Status WebKitShell::change_window(const std::string& label, const std::function<void(shell::WindowGeometry&)>& record,
                                  const std::function<void(Window&)>& change) {
  return on_main<Status>([this, label, record, change]() -> Status {
    TRY(model_.change_geometry(label, record));
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::unexpected(shell::window_not_open_message(label));
    change(found->second);
    return {};
  });
}

Status WebKitShell::show_window(const std::string& label) {
  return change_window(
      label,
      [](shell::WindowGeometry& g) {
        g.visible = true;
        g.minimized = false;
      },
      [this](Window& w) {
    stop_holding(w);
    if (w.popup) return show_popup(w);
    gtk_widget_show(w.widget);
    gtk_window_deiconify(GTK_WINDOW(w.widget));
  });
}

// Called on the GTK thread with the lock held. A popup goes where it was
// last placed each time it is shown: on Wayland its place is given as it
// is mapped.
void WebKitShell::show_popup(Window& popup) {
  auto owner = windows_.find(popup.owner);
  if (popup.popup_place && owner != windows_.end() && !gtk_widget_get_visible(popup.widget)) {
    place_popup_surface(popup.widget, owner->second.layout, logical(*popup.popup_place, scale_of(popup.owner)));
  }
  show_popup_surface(popup.widget);
}

Status WebKitShell::hide_window(const std::string& label) {
  return change_window(
      label,
      [](shell::WindowGeometry& g) {
        g.visible = false;
        g.focused = false;
      },
      [](Window& w) {
        stop_holding(w);
        if (w.popup) return hide_popup_surface(w.widget);
        gtk_widget_hide(w.widget);
      });
}

Status WebKitShell::focus_window(const std::string& label) {
  return change_window(
      label, [](shell::WindowGeometry& g) { g.minimized = false; },
      [](Window& w) {
        stop_holding(w);
        if (!w.popup || !focus_popup_surface(w.widget)) gtk_window_present(GTK_WINDOW(w.widget));
      });
}

Status WebKitShell::place_popup(const std::string& label, const std::string& owner, PhysicalRect in_owner) {
  return on_main<Status>([this, label, owner, in_owner]() -> Status {
    const double scale = scale_of(owner);
    std::lock_guard lock(mutex_);
    auto popup = windows_.find(label);
    if (popup == windows_.end()) return std::unexpected(shell::window_not_open_message(label));
    auto main = windows_.find(owner);
    if (main == windows_.end()) return std::unexpected(shell::window_not_open_message(owner));
    auto& w = popup->second;
    if (!w.popup || w.owner != owner) return std::unexpected("The window “" + label + "” is no popup of “" + owner + "”.");
    // The same place again (the page places its panel anew after each
    // resize of the popup) changes nothing, and a Wayland popup moved while
    // shown is mapped anew.
    const bool same = w.popup_place == in_owner;
    w.popup_place = in_owner;
    if (same && gtk_widget_get_visible(w.widget)) return {};
    const GdkRectangle place = logical(in_owner, scale);
    // A popup takes its size from what it asks for: below 200 px high the
    // toolkit would otherwise leave a blank band under its panel.
    gtk_widget_set_size_request(w.widget, place.width, place.height);
    gtk_window_resize(GTK_WINDOW(w.widget), place.width, place.height);
    // A hidden popup is placed as it is shown.
    if (gtk_widget_get_visible(w.widget)) place_popup_surface(w.widget, main->second.layout, place);
    return {};
  });
}

void WebKitShell::owner_pressed(GtkWidget* owner) {
  std::optional<std::string> owner_label, pressed_popup;
  {
    std::lock_guard lock(mutex_);
    owner_label = label_of_window(owner);
    for (const auto& [label, window] : windows_) {
      if (window.popup && owner_label && window.owner == *owner_label && gtk_widget_get_visible(window.widget)) pressed_popup = label;
    }
  }
  if (!pressed_popup) return;
  // The press went to the window, as the focus would have: the popup's
  // focus check then keeps it for a press above it and closes it otherwise.
  window_focus_changed(*owner_label, true);
  window_focus_changed(*pressed_popup, false);
}

Status WebKitShell::set_window_position(const std::string& label, PhysicalPosition position) {
  return change_window(label, [position](Window& w, double scale) {
    gtk_window_move(GTK_WINDOW(w.widget), logical(position.x, scale), logical(position.y, scale));
  });
}

Status WebKitShell::set_window_size(const std::string& label, PhysicalSize size) {
  return change_window(label, [size](Window& w, double scale) {
    // The size asked for is the inner area's; the menu bar comes on top, and
    // the frame (when the window has one) goes round both.
    int bar = 0;
    if (w.menu_bar != nullptr) gtk_widget_get_preferred_height(w.menu_bar, nullptr, &bar);
    const int frame = static_cast<int>(gtk_container_get_border_width(GTK_CONTAINER(w.widget)));
    const int width = std::max(1, logical(size.width, scale)) + 2 * frame;
    const int height = std::max(1, logical(size.height, scale)) + bar + 2 * frame;
    // A window the person cannot resize takes its size from what it asks
    // for, which otherwise does not go below 200 px high on this toolkit:
    // a popup shorter than that showed a blank band under its panel.
    if (gtk_window_get_resizable(GTK_WINDOW(w.widget)) == FALSE) gtk_widget_set_size_request(w.widget, width, height);
    gtk_window_resize(GTK_WINDOW(w.widget), width, height);
  });
}

Status WebKitShell::set_window_title(const std::string& label, const std::string& title) {
  return change_window(label, [title](Window& w, double) { gtk_window_set_title(GTK_WINDOW(w.widget), title.c_str()); });
}

Status WebKitShell::minimize_window(const std::string& label) {
  return change_window(
      label,
      [](shell::WindowGeometry& g) {
        g.minimized = true;
        g.focused = false;
      },
      [](Window& w) { gtk_window_iconify(GTK_WINDOW(w.widget)); });
}

// The state is the one asked for until the window manager reports its own.
Status WebKitShell::set_window_maximized(const std::string& label, bool maximized) {
  return change_window(
      label,
      [maximized](shell::WindowGeometry& g) {
        g.maximized = maximized;
        g.minimized = false;
      },
      [maximized](Window& w) {
    if (maximized) {
      gtk_window_maximize(GTK_WINDOW(w.widget));
    } else {
      gtk_window_unmaximize(GTK_WINDOW(w.widget));
    }
  });
}

// The page's title bar was pressed: the window follows the pointer until the
// button goes up, as a title bar drawn by the window manager would. The
// page's ask arrives a moment after the press; when the button is already up
// by then (a quick click or a tap), a move begun now would wait for a release
// that has passed and keep the window on the pointer, so none is begun. The
// button can still go up after this look, before the window manager takes
// the pointer: the release then reaches the window, and the toolkit, which
// keeps the button of the move it asked for, tells the window manager to
// drop that move.
Status WebKitShell::start_dragging(const std::string& label) {
  return change_window(label, [](Window& w, double) {
    auto* seat = gdk_display_get_default_seat(gdk_display_get_default());
    auto* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    auto* surface = gtk_widget_get_window(w.widget);
    if (pointer == nullptr || surface == nullptr) return;
    GdkModifierType held{};
    gdk_device_get_state(pointer, surface, nullptr, &held);
    if ((held & GDK_BUTTON1_MASK) == 0) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w.widget), 1, x, y, GDK_CURRENT_TIME);
  });
}

// The seat's pointer, in the screen's logical pixels scaled by the display's
// own factor, as window positions are kept.
Result<PhysicalPosition> WebKitShell::cursor_position() const {
  return on_main<Result<PhysicalPosition>>([]() -> Result<PhysicalPosition> {
    auto* display = gdk_display_get_default();
    auto* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    auto* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return std::unexpected(std::string("The display has no pointer."));
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    auto* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
    return PhysicalPosition{x * scale, y * scale};
  });
}

// The toolkit names the screens in the logical pixels windows are moved in.
// (The list is filled in place: g++ 12 wrongly warns of a vector answered
// through the main loop's task.)
std::vector<shell::LogicalRect> WebKitShell::screen_work_areas() const {
  auto areas = std::make_shared<std::vector<shell::LogicalRect>>();
  const auto listed = on_main<Status>([areas]() -> Status {
    auto* display = gdk_display_get_default();
    if (display == nullptr) return {};
    auto* primary = gdk_display_get_primary_monitor(display);
    for (int at = 0; at < gdk_display_get_n_monitors(display); ++at) {
      auto* monitor = gdk_display_get_monitor(display, at);
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      const shell::LogicalRect rect{{static_cast<double>(area.x), static_cast<double>(area.y)},
                                    {static_cast<double>(area.width), static_cast<double>(area.height)}};
      areas->insert(monitor == primary ? areas->begin() : areas->end(), rect);
    }
    return {};
  });
  if (!listed) return {};
  return *areas;
}

Status WebKitShell::close_window(const std::string& label) {
  return on_main<Status>([this, label]() -> Status {
    if (!model_.has_window(label)) return std::unexpected(shell::window_not_open_message(label));
    auto views = model_.drop_window(label, shell::Deliver::on_loop);
    GtkWidget* widget = nullptr;
    {
      std::lock_guard lock(mutex_);
      for (const auto& view : views) views_.erase(view);
      if (auto found = windows_.find(label); found != windows_.end()) {
        widget = found->second.widget;
        stop_holding(found->second);
      }
      windows_.erase(label);
    }
    // Destroying the window takes the views inside it.
    if (widget != nullptr) gtk_widget_destroy(widget);
    return {};
  });
}

// ---- the toolkit tells ----------------------------------------------------

std::optional<std::string> WebKitShell::label_of_window(GtkWidget* widget) const {
  std::lock_guard lock(mutex_);
  for (const auto& [label, window] : windows_) {
    if (window.widget == widget) return label;
  }
  return std::nullopt;
}

std::optional<std::string> WebKitShell::label_of_view(WebKitWebView* widget) const {
  std::lock_guard lock(mutex_);
  for (const auto& [label, view] : views_) {
    if (view.widget == widget) return label;
  }
  return std::nullopt;
}

std::optional<std::string> WebKitShell::label_of_content(WebKitUserContentManager* content) const {
  std::lock_guard lock(mutex_);
  for (const auto& [label, view] : views_) {
    if (view.content == content) return label;
  }
  return std::nullopt;
}

std::optional<WebKitShell::View> WebKitShell::view(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto found = views_.find(label);
  if (found == views_.end()) return std::nullopt;
  return found->second;
}

void WebKitShell::window_moved(const std::string& label, PhysicalPosition position) {
  bool moved = false;
  auto recorded = model_.change_geometry(label, [&](shell::WindowGeometry& g) {
    moved = std::exchange(g.position, position) != position;
  });
  if (!recorded || !moved) return;
  auto event = shell::WindowEvent::of(shell::WindowEvent::Kind::moved);
  event.position = position;
  model_.deliver(label, event, shell::Deliver::on_loop);
}

void WebKitShell::window_scale_changed(const std::string& label, double scale, PhysicalSize size) {
  bool changed = false;
  auto recorded = model_.change_geometry(label, [&](shell::WindowGeometry& g) {
    changed = std::exchange(g.scale, scale) != scale;
    g.size = size;
  });
  if (!recorded || !changed) return;
  auto event = shell::WindowEvent::of(shell::WindowEvent::Kind::scale_changed);
  event.scale_factor = scale;
  event.size = size;
  model_.deliver(label, event, shell::Deliver::on_loop);
}

void WebKitShell::window_resized(const std::string& label, PhysicalSize size, PhysicalPosition inner_offset) {
  bool resized = false;
  bool shifted = false;
  PhysicalPosition position;
  auto recorded = model_.change_geometry(label, [&](shell::WindowGeometry& g) {
    resized = std::exchange(g.size, size) != size;
    shifted = std::exchange(g.inner_offset, inner_offset) != inner_offset;
    position = g.position;
  });
  if (recorded && resized) {
    auto event = shell::WindowEvent::of(shell::WindowEvent::Kind::resized);
    event.size = size;
    model_.deliver(label, event, shell::Deliver::on_loop);
  } else if (recorded && shifted) {
    // The inner area moved on the screen (a frame put round it, a menu bar
    // added) while the window's corner stayed: what follows the inner area
    // hears it as a move.
    auto event = shell::WindowEvent::of(shell::WindowEvent::Kind::moved);
    event.position = position;
    model_.deliver(label, event, shell::Deliver::on_loop);
  }
}

void WebKitShell::window_state_changed(const std::string& label, bool minimized, bool maximized) {
  const auto change = [&](shell::WindowGeometry& g) {
    g.minimized = minimized;
    g.maximized = maximized;
  };
  ignore_failure(model_.change_geometry(label, change), "a window that closed meanwhile has no state left to change");
}

void WebKitShell::window_focus_changed(const std::string& label, bool focused) {
  if (!model_.change_geometry(label, [focused](shell::WindowGeometry& g) { g.focused = focused; })) return;
  auto event = shell::WindowEvent::of(shell::WindowEvent::Kind::focused);
  event.focused = focused;
  model_.deliver(label, event, shell::Deliver::on_loop);
}

// The window stays until the program lets it go.
void WebKitShell::window_close_asked(const std::string& label) {
  model_.request_close(label, shell::Deliver::on_loop, [this, label] {
    ignore_failure(close_window(label),
                   "a window the program closed meanwhile is gone already, which is what was asked");
  });
}

// ---- web views --------------------------------------------------------------

WebKitWebContext* WebKitShell::context_for(const std::optional<std::filesystem::path>& folder) {
  if (!folder || *folder == options_.data_folder) return default_context_;
  if (auto found = contexts_.find(*folder); found != contexts_.end()) return found->second;
  auto data = folder->string();
  auto cache = (*folder / "cache").string();
  auto* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                  cache.c_str(), nullptr);
  auto* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  trust_fixture_certificate(options_, context);
  serve_bundled_requests(*this, context);
  save_downloads_of(*this, context);
  contexts_[*folder] = context;
  return context;
}

// Schemes may be registered after the context was made; each context learns
// them before its next view opens.
void WebKitShell::register_schemes(WebKitWebContext* context) {
  auto& known = registered_[context];
  for (const auto& scheme : model_.schemes()) {
    if (known.insert(scheme).second) register_scheme_on(*this, context, scheme);
  }
}

Status WebKitShell::create_webview(const std::string& window_label, const std::string& label,
                                   shell::WebViewSettings settings) {
  return on_main<Status>([this, window_label, label, settings]() mutable -> Status {
    TRY(model_.add_view(window_label, label, settings.commands));
    auto* context = context_for(settings.data_directory);
    register_schemes(context);
    bool transparent = false, see_through = false;
    {
      std::lock_guard lock(mutex_);
      if (auto window = windows_.find(window_label); window != windows_.end()) {
        transparent = window->second.transparent;
        see_through = window->second.see_through;
      }
    }
    // A page of a window that could not be made see-through draws its panel
    // whole, with no room left round it for a shadow.
    if (transparent && !see_through) settings.init_scripts.push_back({"window.__elvastOpaqueWindow = true;", true});
    if (context == default_context_) {
      auto schemes = model_.schemes();
      schemes.emplace_back(shell::kAppScheme);
      settings.init_scripts.insert(settings.init_scripts.begin(), bytes_for_schemes_script(schemes));
    }
    auto* content = make_content_manager(*this, settings);
    // The program's own pages are its own code, served by its own schemes and
    // kept there (command views refuse other pages, application tabs keep
    // their origin): one web process holds them all, instead of one each,
    // which saves each later page a process start and its memory. Websites,
    // in their own context, and a page of the program's context that is not
    // its own (the hosted workspace) get processes of their own.
    const bool own_page = context == default_context_ && is_own_page(settings.url);
    WebKitWebView* related = own_page ? own_pages_view() : nullptr;
    const gboolean automated = options_.automation && context == default_context_ ? TRUE : FALSE;
    // A related view brings its context along, and whether the driver
    // controls it, and may name neither besides.
    auto* widget = WEBKIT_WEB_VIEW(
        related != nullptr
            ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content, nullptr)
            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                           "is-controlled-by-automation", automated, nullptr));
    // The program's own pages open what they ask for (the program decides
    // how) also after an awaited request, when the click that asked is past;
    // websites keep the engine's pop-up blocking.
    if (context == default_context_) {
      webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(widget), TRUE);
    }
    if (see_through) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(widget, &clear);
    }
    View record;
    record.widget = widget;
    record.content = content;
    record.settings = settings;
    record.bounds = settings.bounds;
    record.visible = settings.visible;
    record.own_page = own_page;
    const double scale = scale_of(window_label);
    {
      std::lock_guard lock(mutex_);
      views_[label] = record;
      auto& window = windows_.at(window_label);
      gtk_layout_put(GTK_LAYOUT(window.layout), GTK_WIDGET(widget), logical(record.bounds.position.x, scale),
                     logical(record.bounds.position.y, scale));
      place(record, window, scale);
    }
    connect_view_signals(*this, widget);
    keep_input_in_order(widget, content);
    if (record.visible) gtk_widget_show(GTK_WIDGET(widget));
    if (related != nullptr) {
      join_shared_process(related, widget, settings.url);
    } else if (own_page) {
      start_shared_process(widget, settings.url);
    } else {
      webkit_web_view_load_uri(widget, settings.url.c_str());
    }
    return {};
  });
}

bool WebKitShell::is_own_page(const std::string& url) const {
  auto schemes = model_.schemes();
  schemes.emplace_back(shell::kAppScheme);
  return std::ranges::any_of(schemes, [&](const std::string& scheme) {
    const auto origin = origin_of(scheme);
    return url == origin || url.starts_with(origin + "/");
  });
}

WebKitWebView* WebKitShell::own_pages_view() const {
  std::lock_guard lock(mutex_);
  for (const auto& [label, view] : views_) {
    if (view.own_page) return view.widget;
  }
  return nullptr;
}

// Called on the GTK thread with the lock held.
void WebKitShell::place(const View& view, const Window& window, double scale) const {
  auto* widget = GTK_WIDGET(view.widget);
  if (gtk_widget_get_parent(widget) == window.layout) {
    gtk_layout_move(GTK_LAYOUT(window.layout), widget, logical(view.bounds.position.x, scale),
                    logical(view.bounds.position.y, scale));
  }
  gtk_widget_set_size_request(widget, std::max(1, logical(view.bounds.size.width, scale)),
                              std::max(1, logical(view.bounds.size.height, scale)));
  gtk_widget_set_visible(widget, view.visible);
}

Status WebKitShell::change_view(const std::string& label, const std::function<void(View&, Window&, double)>& change) {
  return on_main<Status>([this, label, change]() -> Status {
    const auto window_label = model_.window_of(label).value_or("");
    const double scale = scale_of(window_label);
    std::lock_guard lock(mutex_);
    auto found = views_.find(label);
    if (found == views_.end()) return std::unexpected(shell::webview_not_open_message(label));
    auto window = windows_.find(window_label);
    if (window == windows_.end()) return std::unexpected(shell::webview_not_open_message(label));
    change(found->second, window->second, scale);
    return {};
  });
}

Status WebKitShell::move_webview(const std::string& label, const std::string& window_label) {
  return on_main<Status>([this, label, window_label]() -> Status {
    auto from = model_.window_of(label);
    TRY(model_.move_view(label, window_label));
    const double scale = scale_of(window_label);
    std::lock_guard lock(mutex_);
    auto& view = views_.at(label);
    auto& target = windows_.at(window_label);
    auto* widget = GTK_WIDGET(view.widget);
    g_object_ref(widget);
    if (from) gtk_container_remove(GTK_CONTAINER(windows_.at(*from).layout), widget);
    gtk_layout_put(GTK_LAYOUT(target.layout), widget, 0, 0);
    g_object_unref(widget);
    place(view, target, scale);
    return {};
  });
}

Status WebKitShell::show_webview(const std::string& label) {
  return change_view(label, [this](View& view, Window& window, double scale) {
    view.visible = true;
    place(view, window, scale);
  });
}

Status WebKitShell::hide_webview(const std::string& label) {
  return change_view(label, [this](View& view, Window& window, double scale) {
    view.visible = false;
    place(view, window, scale);
  });
}

Status WebKitShell::focus_webview(const std::string& label) {
  return change_view(label, [](View& view, Window&, double) { gtk_widget_grab_focus(GTK_WIDGET(view.widget)); });
}

Status WebKitShell::set_webview_bounds(const std::string& label, PhysicalRect bounds) {
  return change_view(label, [this, bounds](View& view, Window& window, double scale) {
    view.bounds = bounds;
    place(view, window, scale);
  });
}

Status WebKitShell::navigate(const std::string& label, const std::string& url) {
  return change_view(label, [url](View& view, Window&, double) { webkit_web_view_load_uri(view.widget, url.c_str()); });
}

Status WebKitShell::reload(const std::string& label) {
  return change_view(label, [](View& view, Window&, double) { webkit_web_view_reload(view.widget); });
}

Status WebKitShell::go_back(const std::string& label) {
  return change_view(label, [](View& view, Window&, double) { step_history(view.widget, -1); });
}

Status WebKitShell::go_forward(const std::string& label) {
  return change_view(label, [](View& view, Window&, double) { step_history(view.widget, +1); });
}

Status WebKitShell::close_webview(const std::string& label) {
  return on_main<Status>([this, label]() -> Status {
    if (!model_.drop_view(label)) return std::unexpected(shell::webview_not_open_message(label));
    WebKitWebView* widget = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (auto found = views_.find(label); found != views_.end()) widget = found->second.widget;
      views_.erase(label);
    }
    if (widget != nullptr) gtk_widget_destroy(GTK_WIDGET(widget));
    return {};
  });
}

void WebKitShell::evaluate(const std::string& label, const std::string& script, shell::EvaluateCallback done,
                           std::chrono::milliseconds timeout) {
  auto started = on_main<Status>([this, label, script, done, timeout]() -> Status {
    auto found = view(label);
    if (!found) return std::unexpected(shell::webview_not_open_message(label));
    run_script(found->widget, script, done, timeout);
    return {};
  });
  if (!started) post([done, failure = started.error()] { done(std::unexpected(failure)); });
}

void WebKitShell::send_to_page(const std::string& label, const std::string& script) {
  auto send = [this, label, script]() -> Status {
    if (auto found = view(label)) run_script(found->widget, script, {}, options_.call_timeout);
    return {};
  };
  ignore_failure(on_main<Status>(send), "a page that went away meanwhile hears nothing, as it would not listen any more");
}

Status WebKitShell::show_menu(const std::vector<shell::MenuItem>& menu) {
  return on_main<Status>([this, menu]() -> Status {
    std::lock_guard lock(mutex_);
    for (auto& [label, window] : windows_) window.menu_bar = show_menu_bar(*this, window.box, menu, window.menu_bar);
    return {};
  });
}

WebKitWebView* WebKitShell::automation_view() {
  std::lock_guard lock(mutex_);
  for (const auto& [label, view] : views_) {
    if (view.settings.commands) return view.widget;
  }
  return views_.empty() ? nullptr : views_.begin()->second.widget;
}

Result<std::string> WebKitShell::capture_window(const std::string& label) {
  return on_main<Result<std::string>>([this, label]() -> Result<std::string> {
    GtkWidget* widget = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto found = windows_.find(label);
      if (found == windows_.end()) return std::unexpected(shell::window_not_open_message(label));
      widget = found->second.widget;
    }
    return window_png(widget);
  });
}

}  // namespace elvast::webkit
