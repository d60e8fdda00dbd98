#include "platform/webkit/popup_first_frame.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace elvast::webkit {
namespace {

constexpr const char* kShowingKey = "elvast-popup-showing";
constexpr const char* kWaitingKey = "elvast-popup-view-waiting";
constexpr const char* kLastShownKey = "elvast-popup-view-last-shown";
constexpr const char* kContentWhenHiddenKey = "elvast-popup-view-content-when-hidden";
constexpr guint kDrawPatienceMs = 2000;

// What the page shows, as a number: the same document gives the same number.
constexpr const char* kContentScript = R"((() => {
  const text = document.documentElement.outerHTML;
  let sum = 0;
  for (let at = 0; at < text.length; ++at) sum = (sum * 31 + text.charCodeAt(at)) | 0;
  return sum;
})())";

// The body of a function call into the page that answers `answer` and what follows it.
std::string answering(const char* answer, const std::string& rest = "") {
  std::string body = "return ";
  body.append(answer);
  body.append(rest);
  body.push_back(';');
  return body;
}

unsigned current_showing(GtkWidget* popup) {
  return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(popup), kShowingKey));
}

// What the view paints now, drawn into a picture of its own.
cairo_surface_t* picture_of(GtkWidget* view) {
  const int scale = gtk_widget_get_scale_factor(view);
  auto* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, gtk_widget_get_allocated_width(view) * scale),
                                             std::max(1, gtk_widget_get_allocated_height(view) * scale));
  cairo_surface_set_device_scale(picture, scale, scale);
  cairo_t* cairo = cairo_create(picture);
  GTK_WIDGET_GET_CLASS(view)->draw(view, cairo);
  cairo_destroy(cairo);
  cairo_surface_flush(picture);
  return picture;
}

// Whether two pictures are alike where both reach: a view shown at another
// size paints the frame it kept from its corner on.
bool alike_where_both_reach(cairo_surface_t* one, cairo_surface_t* other) {
  const int rows = std::min(cairo_image_surface_get_height(one), cairo_image_surface_get_height(other));
  const auto bytes = static_cast<std::size_t>(std::min(cairo_image_surface_get_width(one), cairo_image_surface_get_width(other))) * 4;
  const unsigned char* a = cairo_image_surface_get_data(one);
  const unsigned char* b = cairo_image_surface_get_data(other);
  for (int row = 0; row < rows; ++row) {
    if (std::memcmp(a + row * cairo_image_surface_get_stride(one), b + row * cairo_image_surface_get_stride(other), bytes) != 0) {
      return false;
    }
  }
  return true;
}

// The kept frame goes with the wait: the next hiding keeps one anew, and a
// picture the size of the view is not held while the popup is at rest.
void release_view(GtkWidget* view) {
  g_object_set_data(G_OBJECT(view), kWaitingKey, nullptr);
  g_object_set_data(G_OBJECT(view), kLastShownKey, nullptr);
  gtk_widget_queue_draw(view);
}

// A showing ends with the window's unmapping as well as with the next
// mapping: a wait of a showing that has ended shows nothing, and a view
// hidden while it waited keeps its frame for the next.
void next_showing(GtkWidget* popup) {
  g_object_set_data(G_OBJECT(popup), kShowingKey, GUINT_TO_POINTER(current_showing(popup) + 1));
}

// A waiting view still paints, into a picture of its own that never reaches
// the screen: the engine hands it the page's next frame only as it paints.
// Once that picture is no longer the frame the view showed as it was hidden,
// the page's new frame has come, and the view shows.
gboolean paint_nothing_while_waiting(GtkWidget* view, cairo_t*, gpointer) {
  if (g_object_get_data(G_OBJECT(view), kWaitingKey) == nullptr) return FALSE;
  auto* last_shown = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(view), kLastShownKey));
  cairo_surface_t* now = picture_of(view);
  if (last_shown == nullptr || !alike_where_both_reach(now, last_shown)) release_view(view);
  cairo_surface_destroy(now);
  return TRUE;
}

// One view's wait, as the patience timer and the page's answer each hold
// it: the timer shows the view should no new frame come, and the answer
// tells whether the page shows the very document it showed as it was
// hidden, whose frame may then show again at once. Each ends on its own
// (the engine answers every call, if only that it failed), since an answer
// that the document changed says nothing of when its frame comes.
struct Wait {
  GtkWidget* popup;
  WebKitWebView* view;
  unsigned showing;

  Wait(GtkWidget* popup, WebKitWebView* view, unsigned showing)
      : popup(GTK_WIDGET(g_object_ref(popup))), view(WEBKIT_WEB_VIEW(g_object_ref(view))), showing(showing) {}
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;
  ~Wait() {
    g_object_unref(view);
    g_object_unref(popup);
  }
  // Whether the view still waits in the showing this wait began with.
  bool current() const {
    return current_showing(popup) == showing && g_object_get_data(G_OBJECT(view), kWaitingKey) != nullptr;
  }
};

void wait_for_new_frame(GtkWidget* popup, WebKitWebView* view, unsigned showing, const std::string& content_when_hidden) {
  g_object_set_data(G_OBJECT(view), kWaitingKey, GINT_TO_POINTER(1));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kDrawPatienceMs,
      [](gpointer held) -> gboolean {
        auto* wait = static_cast<Wait*>(held);
        if (wait->current()) release_view(GTK_WIDGET(wait->view));
        return G_SOURCE_REMOVE;
      },
      new Wait(popup, view, showing), [](gpointer held) { delete static_cast<Wait*>(held); });
  const std::string script = answering(kContentScript, " === " + content_when_hidden);
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer held) {
        std::unique_ptr<Wait> wait(static_cast<Wait*>(held));
        auto* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value == nullptr) return;
        const bool unchanged = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
        g_object_unref(value);
        if (unchanged && wait->current()) release_view(GTK_WIDGET(wait->view));
      },
      new Wait(popup, view, showing));
}

void collect_views(GtkWidget* widget, gpointer views) {
  if (WEBKIT_IS_WEB_VIEW(widget)) {
    *static_cast<GList**>(views) = g_list_prepend(*static_cast<GList**>(views), widget);
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), collect_views, views);
  }
}

GList* views_of(GtkWidget* popup) {
  GList* views = nullptr;
  gtk_container_forall(GTK_CONTAINER(popup), collect_views, &views);
  return views;
}

// As the window goes, each view keeps the frame it shows and asks its page
// what it shows then.
void on_popup_unmapped(GtkWidget* popup, gpointer) {
  next_showing(popup);
  GList* views = views_of(popup);
  for (GList* at = views; at != nullptr; at = at->next) {
    auto* view = GTK_WIDGET(at->data);
    // Hidden before its new frame came, it still holds the frame it kept.
    if (g_object_get_data(G_OBJECT(view), kWaitingKey) != nullptr) continue;
    g_object_set_data_full(G_OBJECT(view), kLastShownKey, picture_of(view), reinterpret_cast<GDestroyNotify>(cairo_surface_destroy));
    g_object_set_data(G_OBJECT(view), kContentWhenHiddenKey, nullptr);
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(view), answering(kContentScript).c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          auto* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (value == nullptr) return;
          if (jsc_value_is_number(value)) {
            g_object_set_data_full(source, kContentWhenHiddenKey, g_strdup_printf("%d", jsc_value_to_int32(value)), g_free);
          }
          g_object_unref(value);
        },
        nullptr);
  }
  g_list_free(views);
}

// The toolkit maps the window's children first, and nothing has been
// painted yet. A view never shown before has no frame to show again.
void on_popup_mapped(GtkWidget* popup, gpointer) {
  next_showing(popup);
  const unsigned showing = current_showing(popup);
  GList* views = views_of(popup);
  for (GList* at = views; at != nullptr; at = at->next) {
    auto* view = GTK_WIDGET(at->data);
    if (g_object_get_data(G_OBJECT(view), kLastShownKey) == nullptr) continue;
    if (g_signal_handler_find(view, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, reinterpret_cast<gpointer>(paint_nothing_while_waiting),
                              nullptr) == 0) {
      g_signal_connect(view, "draw", G_CALLBACK(paint_nothing_while_waiting), nullptr);
    }
    const char* content = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kContentWhenHiddenKey));
    wait_for_new_frame(popup, WEBKIT_WEB_VIEW(view), showing, content != nullptr ? content : "null");
  }
  g_list_free(views);
}

}  // namespace

void hide_views_until_drawn(GtkWidget* popup) {
  g_signal_connect(popup, "map", G_CALLBACK(on_popup_mapped), nullptr);
  g_signal_connect(popup, "unmap", G_CALLBACK(on_popup_unmapped), nullptr);
}

}  // namespace elvast::webkit
