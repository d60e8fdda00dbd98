#include "platform/webkit/shared_process_start.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <utility>
#include <vector>

namespace elvast::webkit {
namespace {

constexpr char kGateKey[] = "elvast-shared-process-gate";

// The loads waiting for the first page of the shared process, held by every
// view of that process. A waiting view closed meanwhile loads nothing.
struct Gate {
  bool open = false;
  std::vector<std::pair<std::unique_ptr<GWeakRef, void (*)(GWeakRef*)>, std::string>> waiting;

  void let_through() {
    if (open) return;
    open = true;
    for (auto& [ref, url] : std::exchange(waiting, {})) {
      if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(ref.get()))) {
        // One sent elsewhere meanwhile keeps the later address.
        const char* asked = webkit_web_view_get_uri(view);
        if (asked == nullptr || *asked == '\0') webkit_web_view_load_uri(view, url.c_str());
        g_object_unref(view);
      }
    }
  }
};

using SharedGate = std::shared_ptr<Gate>;

void hold(WebKitWebView* view, SharedGate gate) {
  g_object_set_data_full(G_OBJECT(view), kGateKey, new SharedGate(std::move(gate)),
                         [](gpointer held) { delete static_cast<SharedGate*>(held); });
}

Gate* gate_of(WebKitWebView* view) {
  auto* held = static_cast<SharedGate*>(g_object_get_data(G_OBJECT(view), kGateKey));
  return held != nullptr ? held->get() : nullptr;
}

GWeakRef* weak_ref_to(WebKitWebView* view) {
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, view);
  return ref;
}

void drop_weak_ref(GWeakRef* ref) {
  g_weak_ref_clear(ref);
  delete ref;
}

void on_first_load(WebKitWebView* first, WebKitLoadEvent event, gpointer) {
  // A failed load finishes without committing.
  if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
  if (auto* gate = gate_of(first)) gate->let_through();
}

void on_first_gone(WebKitWebView* first, gpointer) {
  if (auto* gate = gate_of(first)) gate->let_through();
}

void on_first_lost(WebKitWebView* first, WebKitWebProcessTerminationReason, gpointer) { on_first_gone(first, nullptr); }

}  // namespace

void start_shared_process(WebKitWebView* first, const std::string& url) {
  hold(first, std::make_shared<Gate>());
  g_signal_connect(first, "load-changed", G_CALLBACK(on_first_load), nullptr);
  g_signal_connect(first, "web-process-terminated", G_CALLBACK(on_first_lost), nullptr);
  g_signal_connect(first, "destroy", G_CALLBACK(on_first_gone), nullptr);
  webkit_web_view_load_uri(first, url.c_str());
}

void join_shared_process(WebKitWebView* member, WebKitWebView* view, const std::string& url) {
  auto* held = static_cast<SharedGate*>(g_object_get_data(G_OBJECT(member), kGateKey));
  if (held == nullptr || (*held)->open) {
    webkit_web_view_load_uri(view, url.c_str());
    return;
  }
  SharedGate gate = *held;
  hold(view, gate);
  gate->waiting.emplace_back(std::unique_ptr<GWeakRef, void (*)(GWeakRef*)>(weak_ref_to(view), drop_weak_ref), url);
}

}  // namespace elvast::webkit
