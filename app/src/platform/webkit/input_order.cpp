#include "platform/webkit/input_order.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <deque>
#include <string>
#include <tuple>
#include <utility>

namespace elvast::webkit {
namespace {

constexpr const char* kOrderKey = "elvast-input-order";
constexpr const char* kSeenHandler = "elvastKeySeen";
constexpr const char* kSeenSignal = "script-message-received::elvastKeySeen";
// Its own script world: the page's scripts never see the handler, and a tab
// page still has no `window.webkit` of its own.
constexpr const char* kWorld = "elvast-input-order";
// Each key the page receives is told as it arrives, before the page's own
// listeners can stop it: true for a key going down, false for one coming up.
constexpr const char* kSeenScript = R"((() => {
  const seen = (event) => { if (event.isTrusted) window.webkit.messageHandlers.elvastKeySeen.postMessage(event.type === "keydown"); };
  addEventListener("keydown", seen, true);
  addEventListener("keyup", seen, true);
})();)";
// A key the page cannot report (one kept by the input method, one typed
// while no document stood to take it) would hold the clicks after it for
// good: when the page has told of no key for this long, what waits goes
// on, as the engine alone would send it. A page still taking keys, however
// slowly, keeps it waiting.
constexpr guint kLongestSilenceMs = 2000;
// The engine hands a key the page did not use back to the toolkit once
// more, for the window's shortcuts, after the page told of it: such a key
// is known among the last ones the page told of.
constexpr std::size_t kRecentKeys = 64;

using KeySignature = std::tuple<GdkEventType, guint32, guint16, guint, guint>;

KeySignature signature_of(const GdkEventKey& key) {
  return {key.type, key.time, key.hardware_keycode, key.keyval, key.state};
}

struct InputOrder {
  // Keys handed to the engine that the page has not told of yet, in order.
  std::deque<KeySignature> unseen;
  // Events held back, oldest first; each a copy this owns.
  std::deque<GdkEvent*> held;
  // The last keys the page told of (or passed over), which the engine may hand back.
  std::deque<KeySignature> seen;
  bool replaying = false;
  guint timer = 0;

  ~InputOrder() {
    if (timer != 0) g_source_remove(timer);
    for (auto* event : held) gdk_event_free(event);
  }
};

InputOrder& order_of(WebKitWebView* view) { return *static_cast<InputOrder*>(g_object_get_data(G_OBJECT(view), kOrderKey)); }

bool is_pointer(const GdkEvent* event) {
  switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
      return true;
    default:
      return false;
  }
}

bool is_key(const GdkEvent* event) { return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE; }

bool going_down(const KeySignature& key) { return std::get<0>(key) == GDK_KEY_PRESS; }

bool is_handed_back(const InputOrder& order, const GdkEventKey& key) {
  return std::ranges::find(order.seen, signature_of(key)) != order.seen.end();
}

// A key the engine hands back is let through once, uncounted.
bool take_handed_back(InputOrder& order, const GdkEventKey& key) {
  auto found = std::ranges::find(order.seen, signature_of(key));
  if (found == order.seen.end()) return false;
  order.seen.erase(found);
  return true;
}

void release_held(WebKitWebView* view);

gboolean on_waited_too_long(gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  auto& order = order_of(view);
  order.timer = 0;
  order.unseen.clear();
  release_held(view);
  return G_SOURCE_REMOVE;
}

void wait_for_the_page(WebKitWebView* view, InputOrder& order) {
  if (order.timer != 0) g_source_remove(order.timer);
  order.timer = g_timeout_add(kLongestSilenceMs, on_waited_too_long, view);
}

void hold(WebKitWebView* view, InputOrder& order, const GdkEvent* event) {
  order.held.push_back(gdk_event_copy(event));
  if (order.timer == 0) wait_for_the_page(view, order);
}

// Hands the held events on in their order, up to a pointer event that must
// wait for keys handed on before it.
void release_held(WebKitWebView* view) {
  auto& order = order_of(view);
  if (order.replaying) return;
  order.replaying = true;
  g_object_ref(view);
  while (!order.held.empty() && !(is_pointer(order.held.front()) && !order.unseen.empty())) {
    GdkEvent* next = order.held.front();
    order.held.pop_front();
    gtk_main_do_event(next);
    gdk_event_free(next);
  }
  order.replaying = false;
  if (order.held.empty() && order.timer != 0) g_source_remove(std::exchange(order.timer, 0));
  g_object_unref(view);
}

// Before any handler of the view: what must wait is held.
gboolean on_event(GtkWidget* widget, GdkEvent* event, gpointer) {
  auto& order = order_of(WEBKIT_WEB_VIEW(widget));
  if (order.replaying) return FALSE;
  if (is_key(event)) {
    if (order.held.empty() || is_handed_back(order, event->key)) return FALSE;
  } else if (!is_pointer(event)) {
    return FALSE;
  } else if (order.held.empty()) {
    // Only what presses, lets go or scrolls changes where the keys go; a
    // moving pointer waits only behind something held.
    if (event->type == GDK_MOTION_NOTIFY || order.unseen.empty()) return FALSE;
  }
  hold(WEBKIT_WEB_VIEW(widget), order, event);
  return TRUE;
}

// After the view's own key handlers, which stop the keys the program takes:
// what reaches this goes on to the page.
gboolean on_key_handed_on(GtkWidget* widget, GdkEventKey* key, gpointer) {
  auto& order = order_of(WEBKIT_WEB_VIEW(widget));
  if (!take_handed_back(order, *key)) order.unseen.push_back(signature_of(*key));
  return FALSE;
}

void on_key_seen(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  auto& order = order_of(view);
  const bool down = jsc_value_to_boolean(webkit_javascript_result_get_js_value(result));
  // A key the page never told of (the input method kept it) is passed over
  // by the next one of its kind the page tells of.
  while (!order.unseen.empty()) {
    const KeySignature key = order.unseen.front();
    order.unseen.pop_front();
    order.seen.push_back(key);
    if (order.seen.size() > kRecentKeys) order.seen.pop_front();
    if (going_down(key) == down) break;
  }
  if (order.unseen.empty()) release_held(view);
  else if (!order.held.empty()) wait_for_the_page(view, order);
}

// A new document, or a page whose process ended, reports none of the keys
// still on their way to the one before.
void forget_unseen(WebKitWebView* view) {
  order_of(view).unseen.clear();
  release_held(view);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) forget_unseen(view);
}

void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) { forget_unseen(view); }

}  // namespace

void keep_input_in_order(WebKitWebView* view, WebKitUserContentManager* content) {
  g_object_set_data_full(G_OBJECT(view), kOrderKey, new InputOrder, [](gpointer held) { delete static_cast<InputOrder*>(held); });
  g_signal_connect(view, "event", G_CALLBACK(on_event), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_handed_on), nullptr);
  g_signal_connect(view, "key-release-event", G_CALLBACK(on_key_handed_on), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), nullptr);
  g_signal_connect_object(content, kSeenSignal, G_CALLBACK(on_key_seen), view, G_CONNECT_DEFAULT);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kSeenHandler, kWorld);
  auto* script = webkit_user_script_new_for_world(kSeenScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace elvast::webkit
