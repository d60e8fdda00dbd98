#include "platform/webkit/shared_process_start.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace elvast::webkit {
namespace {

constexpr char kGateKey[] = "elvast-shared-process-gate";

using WeakView = std::unique_ptr<GWeakRef, void (*)(GWeakRef*)>;

GWeakRef* weak_ref_to(WebKitWebView* view) {
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, view);
  return ref;
}

void drop_weak_ref(GWeakRef* ref) {
  g_weak_ref_clear(ref);
  delete ref;
}

// The loads waiting for the view that leads the shared process's start, held
// by every view of that process. The gate closes at the start and again when
// the process is lost; a waiting view closed meanwhile loads nothing.
struct Gate {
  bool open = false;
  // Compared, never followed: the gate forgets it when the view goes.
  WebKitWebView* leader = nullptr;
  std::vector<std::pair<WeakView, std::function<void(WebKitWebView*)>>> waiting;

  void close_behind(WebKitWebView* view) {
    open = false;
    leader = view;
  }

  void wait(WebKitWebView* view, std::function<void(WebKitWebView*)> load) {
    waiting.emplace_back(WeakView(weak_ref_to(view), drop_weak_ref), std::move(load));
  }

  void let_through() {
    if (open) return;
    open = true;
    leader = nullptr;
    for (auto& [ref, load] : std::exchange(waiting, {})) {
      if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(ref.get()))) {
        load(view);
        g_object_unref(view);
      }
    }
  }
};

using SharedGate = std::shared_ptr<Gate>;

Gate* gate_of(WebKitWebView* view) {
  auto* held = static_cast<SharedGate*>(g_object_get_data(G_OBJECT(view), kGateKey));
  return held != nullptr ? held->get() : nullptr;
}

void on_member_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // A failed load finishes without committing.
  if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
  if (auto* gate = gate_of(view); gate != nullptr && gate->leader == view) gate->let_through();
}

void on_member_gone(WebKitWebView* view, gpointer) {
  if (auto* gate = gate_of(view); gate != nullptr && gate->leader == view) gate->let_through();
}

void hold(WebKitWebView* view, SharedGate gate) {
  g_object_set_data_full(G_OBJECT(view), kGateKey, new SharedGate(std::move(gate)),
                         [](gpointer held) { delete static_cast<SharedGate*>(held); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_member_load), nullptr);
  g_signal_connect(view, "destroy", G_CALLBACK(on_member_gone), nullptr);
}

}  // namespace

void start_shared_process(WebKitWebView* first, const std::string& url) {
  auto gate = std::make_shared<Gate>();
  gate->close_behind(first);
  hold(first, std::move(gate));
  webkit_web_view_load_uri(first, url.c_str());
}

void join_shared_process(WebKitWebView* member, WebKitWebView* view, const std::string& url) {
  auto* held = static_cast<SharedGate*>(g_object_get_data(G_OBJECT(member), kGateKey));
  if (held == nullptr) {
    webkit_web_view_load_uri(view, url.c_str());
    return;
  }
  SharedGate gate = *held;
  hold(view, gate);
  if (gate->open) {
    webkit_web_view_load_uri(view, url.c_str());
    return;
  }
  gate->wait(view, [url](WebKitWebView* waiting) {
    // One sent elsewhere meanwhile keeps the later address.
    const char* asked = webkit_web_view_get_uri(waiting);
    if (asked == nullptr || *asked == '\0') webkit_web_view_load_uri(waiting, url.c_str());
  });
}

void lost_web_process(WebKitWebView* view, bool reload) {
  auto* gate = gate_of(view);
  if (gate == nullptr) {
    if (reload) webkit_web_view_reload(view);
    return;
  }
  // The engine tells each view of the lost process in turn: the first to
  // hear leads the new process's start.
  if (gate->open) {
    if (!reload) return;
    gate->close_behind(view);
    webkit_web_view_reload(view);
    return;
  }
  // The leader lost the process before its page committed: nothing is left
  // to wait for.
  if (gate->leader == view) {
    gate->let_through();
    if (reload) webkit_web_view_reload(view);
    return;
  }
  if (reload) gate->wait(view, [](WebKitWebView* waiting) { webkit_web_view_reload(waiting); });
}

}  // namespace elvast::webkit
