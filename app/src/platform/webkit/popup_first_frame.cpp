#include "platform/webkit/popup_first_frame.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace elvast::webkit {
namespace {

constexpr const char* kShowingKey = "elvast-popup-showing";
constexpr const char* kWaitingKey = "elvast-popup-view-waiting";
constexpr const char* kPaintsHeldKey = "elvast-popup-view-paints-held";
constexpr guint kDrawPatienceMs = 2000;

// Settles once the page is on the screen and has drawn a frame there: by its
// second animation frame the first has been drawn and handed to the view.
// Hidden, a page runs no animation frames, and the engine may tell it that
// it is shown only after this arrives.
constexpr const char* kDrawnScript = R"(await new Promise((drawn) => {
  const twoFrames = () => requestAnimationFrame(() => requestAnimationFrame(() => drawn()));
  if (document.visibilityState === "visible") return twoFrames();
  document.addEventListener("visibilitychange", function shown() {
    if (document.visibilityState !== "visible") return;
    document.removeEventListener("visibilitychange", shown);
    twoFrames();
  });
});
return true;)";

unsigned current_showing(GtkWidget* popup) {
  return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(popup), kShowingKey));
}

// A view waiting for its page's frame still paints, into a picture thrown
// away: with a graphics device the engine lets the page draw its next frame
// only once the view painted the one before, so a view left unpainted would
// never see its page draw.
gboolean paint_nothing_while_waiting(GtkWidget* view, cairo_t* cairo, gpointer) {
  if (g_object_get_data(G_OBJECT(view), kWaitingKey) == nullptr) return FALSE;
  cairo_push_group(cairo);
  GTK_WIDGET_GET_CLASS(view)->draw(view, cairo);
  cairo_pattern_destroy(cairo_pop_group(cairo));
  return TRUE;
}

void hold_view(GtkWidget* view) {
  if (g_object_get_data(G_OBJECT(view), kPaintsHeldKey) == nullptr) {
    g_signal_connect(view, "draw", G_CALLBACK(paint_nothing_while_waiting), nullptr);
    g_object_set_data(G_OBJECT(view), kPaintsHeldKey, GINT_TO_POINTER(1));
  }
  g_object_set_data(G_OBJECT(view), kWaitingKey, GINT_TO_POINTER(1));
  gtk_widget_queue_draw(view);
}

void release_view(GtkWidget* view) {
  g_object_set_data(G_OBJECT(view), kWaitingKey, nullptr);
  gtk_widget_queue_draw(view);
}

// One view's wait. The page's answer ends it and frees it; the patience
// timer, should it come first, shows the view and leaves the answer to free
// it (the engine answers every call, if only that it failed).
struct Wait {
  GtkWidget* popup;
  WebKitWebView* view;
  unsigned showing;
  guint timer = 0;

  void reveal() const {
    // A wait of an earlier showing leaves the current one's view alone.
    if (current_showing(popup) == showing) release_view(GTK_WIDGET(view));
  }
  ~Wait() {
    if (timer != 0) g_source_remove(timer);
    g_object_unref(view);
    g_object_unref(popup);
  }
};

void wait_for_first_frame(GtkWidget* popup, WebKitWebView* view, unsigned showing) {
  auto* wait = new Wait{GTK_WIDGET(g_object_ref(popup)), WEBKIT_WEB_VIEW(g_object_ref(view)), showing};
  hold_view(GTK_WIDGET(view));
  wait->timer = g_timeout_add(kDrawPatienceMs,
                              [](gpointer held) -> gboolean {
                                auto* wait = static_cast<Wait*>(held);
                                wait->timer = 0;
                                wait->reveal();
                                return G_SOURCE_REMOVE;
                              },
                              wait);
  webkit_web_view_call_async_javascript_function(
      view, kDrawnScript, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer held) {
        std::unique_ptr<Wait> wait(static_cast<Wait*>(held));
        // A page that failed to answer (its process gone, say) shows what
        // the view has, as the patience would.
        if (auto* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          g_object_unref(value);
        }
        wait->reveal();
      },
      wait);
}

void collect_views(GtkWidget* widget, gpointer views) {
  if (WEBKIT_IS_WEB_VIEW(widget)) {
    *static_cast<GList**>(views) = g_list_prepend(*static_cast<GList**>(views), widget);
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), collect_views, views);
  }
}

// The toolkit maps the window's children first: the engine already knows
// its views are on the screen, and nothing has been painted yet.
void on_popup_mapped(GtkWidget* popup, gpointer) {
  const unsigned showing = current_showing(popup) + 1;
  g_object_set_data(G_OBJECT(popup), kShowingKey, GUINT_TO_POINTER(showing));
  GList* views = nullptr;
  gtk_container_forall(GTK_CONTAINER(popup), collect_views, &views);
  for (GList* view = views; view != nullptr; view = view->next) {
    wait_for_first_frame(popup, WEBKIT_WEB_VIEW(view->data), showing);
  }
  g_list_free(views);
}

}  // namespace

void hide_views_until_drawn(GtkWidget* popup) { g_signal_connect(popup, "map", G_CALLBACK(on_popup_mapped), nullptr); }

}  // namespace elvast::webkit
