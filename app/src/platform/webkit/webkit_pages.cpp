// What pages ask of the program in the desktop web view: scheme requests,
// commands, navigations, new windows, loads, titles and keys.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "platform/downloads.h"
#include "platform/webkit/caret_rest.h"
#include "platform/webkit/key_codes.h"
#include "platform/webkit/navigation_mark.h"
#include "platform/webkit/popup_tooltips.h"
#include "platform/webkit/shared_process_start.h"
#include "platform/webkit/webkit_glue.h"
#include "shell/page_bridge.h"
#include "shell/request_site.h"
#include "shell/scheme_body.h"

namespace elvast::webkit {

namespace {

// ---- scheme requests ----------------------------------------------------------

// One request on its way through the program. The answer may come from any
// thread; it is carried to the GTK thread before the request is finished, and
// a request dropped unanswered fails rather than leave the page waiting.
struct PendingRequest {
  WebKitURISchemeRequest* request;
  std::atomic<bool> answered{false};
  // The request loads a view's page (rather than something in it): an
  // answer that asks to be downloaded is saved instead of shown.
  bool navigation = false;
  std::string url;
  WebKitShell* shell = nullptr;

  explicit PendingRequest(WebKitURISchemeRequest* asked) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(asked))) {}
  ~PendingRequest() {
    g_idle_add_full(G_PRIORITY_DEFAULT,
        [](gpointer held) -> gboolean {
          auto* asked = static_cast<WebKitURISchemeRequest*>(held);
          if (g_object_get_data(G_OBJECT(asked), "elvast-answered") == nullptr) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "The request was not answered.");
            webkit_uri_scheme_request_finish_error(asked, error);
            g_error_free(error);
          }
          return G_SOURCE_REMOVE;
        },
        request, [](gpointer held) { g_object_unref(held); });
  }
};

void finish(WebKitURISchemeRequest* request, const HttpResponse& answer) {
  auto* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  auto* stream = g_memory_input_stream_new_from_bytes(bytes);
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  g_object_set_data(G_OBJECT(request), "elvast-answered", GINT_TO_POINTER(1));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

struct Answer {
  std::shared_ptr<PendingRequest> pending;
  HttpResponse response;
  std::optional<shell::DownloadReport> download;
};

// Which of a view's scheme requests loads its page (navigation_mark.h).
constexpr const char* kNavigationMarkKey = "elvast-navigation-mark";
// The address of a view's page load whose answer was saved as a download: the
// engine is told not to show it, and the view stays on its page.
constexpr const char* kSavedDownloadKey = "elvast-saved-download";
// Set on a view of the program's own pages from the loss of its web process
// until its page has loaded again.
constexpr const char* kReloadingKey = "elvast-reloading-after-lost-process";

bool take_mark(WebKitWebView* view, const char* key, const std::string& url) {
  const auto* marked = static_cast<const char*>(g_object_get_data(G_OBJECT(view), key));
  if (marked == nullptr || url != marked) return false;
  g_object_set_data(G_OBJECT(view), key, nullptr);
  return true;
}

void set_mark(WebKitWebView* view, const char* key, const std::string& url) {
  g_object_set_data_full(G_OBJECT(view), key, g_strdup(url.c_str()), g_free);
}

NavigationMark& navigation_mark(WebKitWebView* view) {
  auto* mark = static_cast<NavigationMark*>(g_object_get_data(G_OBJECT(view), kNavigationMarkKey));
  if (mark == nullptr) {
    mark = new NavigationMark;
    g_object_set_data_full(G_OBJECT(view), kNavigationMarkKey, mark, [](gpointer held) { delete static_cast<NavigationMark*>(held); });
  }
  return *mark;
}

void deliver(Answer& answer) {
  auto* request = answer.pending->request;
  auto* view = webkit_uri_scheme_request_get_web_view(request);
  if (answer.download && view != nullptr) set_mark(view, kSavedDownloadKey, answer.pending->url);
  finish(request, answer.response);
  if (answer.download) report_download(*answer.pending->shell, view, *answer.download);
}

// The engine starts no download for an answer of the program's own schemes
// (it sees none of their headers), so a page load answered with a file to
// download is saved here, off the toolkit's thread, and only an empty answer
// goes to the engine.
shell::SchemeResponder responder_for(std::shared_ptr<PendingRequest> pending) {
  return [pending](HttpResponse response) {
    if (pending->answered.exchange(true)) return;
    std::optional<shell::DownloadReport> download;
    if (pending->navigation) {
      if (auto offered = offered_download_name(response, pending->url)) {
        auto saved = save_in_download_folder(*offered, response.body);
        download = shell::DownloadReport{std::move(saved.name), std::move(saved.path), std::move(saved.failure)};
        response.body.clear();
      }
    }
    g_idle_add_full(G_PRIORITY_DEFAULT,
        [](gpointer held) -> gboolean {
          deliver(*static_cast<Answer*>(held));
          return G_SOURCE_REMOVE;
        },
        new Answer{pending, std::move(response), std::move(download)}, [](gpointer held) { delete static_cast<Answer*>(held); });
  };
}

struct SchemeWork {
  WebKitShell* shell;
  std::string label;
  shell::SchemeRequest request;
  std::shared_ptr<PendingRequest> pending;
};

void hand_to_program(SchemeWork* work) {
  work->shell->model().handle_scheme(work->label, std::move(work->request), responder_for(work->pending));
  delete work;
}

void refuse(SchemeWork* work, std::uint16_t status, std::string_view sentence) {
  responder_for(work->pending)(json_error_response(status, sentence));
  delete work;
}

// The engine's body stream reads the files and blobs a page sent through
// calls that belong to the GTK thread; read from a worker thread (as an
// asynchronous splice does) it takes the whole program down. So the body is
// read here, for a few milliseconds per turn of the loop so a long upload
// never freezes the windows yet does not wait a frame for every slice, and
// only up to the largest body any route takes.
struct BodyReading {
  SchemeWork* work;
  GInputStream* stream;
};

gboolean read_body_slice(gpointer held) {
  auto* reading = static_cast<BodyReading*>(held);
  auto& body = reading->work->request.body;
  constexpr std::size_t kSlice = 256u << 10;
  constexpr std::chrono::milliseconds kTurn{8};
  const auto turn_ends = std::chrono::steady_clock::now() + kTurn;
  GError* error = nullptr;
  gssize got = 0;
  do {
    const auto at = body.size();
    body.resize(at + kSlice);
    got = g_input_stream_read(reading->stream, body.data() + at, kSlice, nullptr, &error);
    body.resize(at + static_cast<std::size_t>(std::max<gssize>(got, 0)));
  } while (got > 0 && body.size() <= shell::kMaxSchemeBodyBytes && std::chrono::steady_clock::now() < turn_ends);
  if (got > 0 && body.size() <= shell::kMaxSchemeBodyBytes) return G_SOURCE_CONTINUE;
  if (error != nullptr) {
    g_printerr("elvast: the body of %s could not be read: %s\n", reading->work->request.url.c_str(), error->message);
    g_error_free(error);
    refuse(reading->work, 400, shell::kSchemeBodyUnreadable);
  } else if (body.size() > shell::kMaxSchemeBodyBytes) {
    refuse(reading->work, 413, shell::kSchemeBodyTooLarge);
  } else {
    hand_to_program(reading->work);
  }
  return G_SOURCE_REMOVE;
}

void read_body_then_hand_over(SchemeWork* work, GInputStream* stream) {
  g_idle_add_full(G_PRIORITY_DEFAULT, read_body_slice, new BodyReading{work, stream}, [](gpointer held) {
    auto* reading = static_cast<BodyReading*>(held);
    g_input_stream_close(reading->stream, nullptr, nullptr);
    g_object_unref(reading->stream);
    delete reading;
  });
}

std::string header_value(SoupMessageHeaders* headers, const char* name) {
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
  return value != nullptr ? value : "";
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  auto* asking = webkit_uri_scheme_request_get_web_view(request);
  auto* work = new SchemeWork{shell, {}, {}, std::make_shared<PendingRequest>(request)};
  work->label = asking != nullptr ? shell->label_of_view(asking).value_or("") : "";
  work->request.method = webkit_uri_scheme_request_get_http_method(request);
  work->request.url = webkit_uri_scheme_request_get_uri(request);
  work->pending->shell = shell;
  work->pending->url = work->request.url;
  work->pending->navigation = asking != nullptr && navigation_mark(asking).take(work->request.url);
  auto* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers != nullptr) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer into) {
          // The page cannot set this one; the shell says where the request came from.
          if (g_ascii_strcasecmp(name, "Sec-Fetch-Site") == 0) return;
          static_cast<shell::SchemeRequest*>(into)->headers.emplace_back(name, value);
        },
        &work->request);
  }
  auto page = shell->model().view_url(work->label).value_or("");
  work->request.headers.emplace_back(
      "Sec-Fetch-Site", shell::scheme_request_site(header_value(headers, "Origin"), header_value(headers, "Referer"), page,
                                                   work->request.url));
  // The engine cannot read a body that holds a file or blob a page sent (its
  // getter takes the process down): the program's own pages send bytes
  // instead (below), and a body from any other page is not read at all; the
  // handlers refuse those pages by who asked before looking at a body.
  if (asking == nullptr || webkit_web_view_get_context(asking) != shell->program_context()) return hand_to_program(work);
  auto* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) return hand_to_program(work);
  read_body_then_hand_over(work, body);
}

// Makes the page's `fetch` send a file, blob or form it is given to one of
// the program's schemes as the bytes they hold (with the form's content type),
// which is what reaches the program either way.
constexpr std::string_view kBytesForSchemes = R"js(
  const original = window.fetch;
  const own = (url) => { try { return schemes.includes(new URL(url, location.href).protocol); } catch (_) { return false; } };
  window.fetch = function (input, init) {
    const body = init && init.body;
    if (!(body instanceof Blob || body instanceof FormData)) return original.call(this, input, init);
    const request = new Request(input, init);
    if (!own(request.url)) return original.call(this, input, init);
    return request.arrayBuffer().then((bytes) =>
      original.call(this, request.url, { ...init, headers: request.headers, body: bytes }));
  };
)js";

// ---- commands ---------------------------------------------------------------

constexpr std::string_view kMessageTransport = R"js(
  const port = globalThis.webkit?.messageHandlers?.elvast;
  if (!port) return;
  // A refusal comes back as an error; the page gets its sentence as it
  // stands. An answer comes as its JSON text: a value handed across would
  // reach the page with its keys in another order than the program wrote.
  const invoke = (cmd, args) =>
    port.postMessage({ cmd: String(cmd), args: args === undefined ? null : args })
      .then((text) => JSON.parse(text), (error) => { throw error instanceof Error ? error.message : String(error); });
)js";

struct Reply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  shell::Result<OrderedJson> answer;
};

gboolean on_command(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  auto label = shell->label_of_content(content);
  char* text = jsc_value_to_json(value, 0);
  Json message = text != nullptr ? Json::parse(text, nullptr, false) : Json();
  g_free(text);
  if (!label || !message.is_object() || !message.value("cmd", Json()).is_string()) {
    webkit_script_message_reply_return_error_message(reply, "The call was not understood.");
    return TRUE;
  }
  webkit_script_message_reply_ref(reply);
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  auto settled = std::make_shared<std::atomic<bool>>(false);
  shell::CommandResponder respond = [reply, context, settled](shell::Result<OrderedJson> answer) {
    if (settled->exchange(true)) return;
    g_idle_add_full(G_PRIORITY_DEFAULT,
        [](gpointer held) -> gboolean {
          auto* settle = static_cast<Reply*>(held);
          if (settle->answer) {
            auto json = settle->answer->dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
            auto* result = jsc_value_new_string(settle->context, json.c_str());
            webkit_script_message_reply_return_value(settle->reply, result);
            g_object_unref(result);
          } else {
            webkit_script_message_reply_return_error_message(settle->reply, settle->answer.error().c_str());
          }
          return G_SOURCE_REMOVE;
        },
        new Reply{reply, context, std::move(answer)},
        [](gpointer held) {
          auto* settle = static_cast<Reply*>(held);
          webkit_script_message_reply_unref(settle->reply);
          g_object_unref(settle->context);
          delete settle;
        });
  };
  shell->model().handle_command(*label, message["cmd"].get<std::string>(), message.value("args", Json()), respond);
  return TRUE;
}

// ---- navigation and loads -----------------------------------------------------

bool own_page(WebKitShell& shell, const std::string& url) {
  auto origin = shell.origin_of(shell::kAppScheme);
  return url == origin || url.starts_with(origin + "/");
}

// The answer to a page load that was saved as a download is not shown: the
// load ends as one the engine turned into a download would, and the view
// stays on its page.
gboolean keep_page_after_saving(WebKitWebView* view, WebKitResponsePolicyDecision* decision) {
  auto* response = webkit_response_policy_decision_get_response(decision);
  const char* uri = response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
  if (uri == nullptr || !take_mark(view, kSavedDownloadKey, uri)) return FALSE;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return keep_page_after_saving(view, WEBKIT_RESPONSE_POLICY_DECISION(decision));
  auto label = shell->label_of_view(view);
  auto found = label ? shell->view(*label) : std::nullopt;
  if (!found) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The shell never opens a window a page asks for; the program decides what to do instead.
    webkit_policy_decision_ignore(decision);
    if (found->settings.on_new_window) found->settings.on_new_window(url);
    return TRUE;
  }
  if (webkit_navigation_action_get_frame_name(action) != nullptr) return FALSE;  // a frame inside the page
  // A command view keeps its command function whatever it shows, so it never
  // leaves the program's own pages.
  bool refused = (found->settings.commands && !own_page(*shell, url)) ||
                 (found->settings.on_navigation && !found->settings.on_navigation(url));
  if (!refused) {
    // The scheme request asks for the address without its fragment.
    navigation_mark(view).let_through(url.substr(0, url.find('#')));
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A page's `window.open` reaches the engine as a request for a new view
// rather than as a new-window decision, so it is handed to the program here
// the same way; no view is made for it.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  auto label = shell->label_of_view(view);
  auto found = label ? shell->view(*label) : std::nullopt;
  if (!found || !found->settings.on_new_window) return nullptr;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && *uri != '\0') found->settings.on_new_window(uri);
  return nullptr;
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  auto label = shell->label_of_view(view);
  auto found = label ? shell->view(*label) : std::nullopt;
  const char* title = webkit_web_view_get_title(view);
  if (found && found->settings.on_title_changed) found->settings.on_title_changed(title != nullptr ? title : "");
}

const char* why_process_ended(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "it was ended on purpose";
  }
  return "for a reason the engine did not name";
}

// The program's own pages share one web process: when it crashes, the window
// and every tab of the program go blank at once, leaving the person nothing
// to act on, so each of those views loads its page again in a new process.
// One whose process is lost again before that load has finished stays blank
// rather than going round in a loop. A website's view is left as it is; the
// log says which view lost its process, and why (whatever the reason: a
// process ended on purpose is worth a line too), since the screen does not.
void on_process_lost(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* shell = static_cast<WebKitShell*>(data);
  auto label = shell->label_of_view(view);
  auto found = label ? shell->view(*label) : std::nullopt;
  const bool again = g_object_get_data(G_OBJECT(view), kReloadingKey) != nullptr;
  // A process ended on purpose was ended by whoever wanted the view blank.
  const bool reload = found && found->own_page && !again && reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
  std::fprintf(stderr, "elvast: the web process of view %s ended (%s)%s\n", label ? label->c_str() : "?",
               why_process_ended(reason), reload ? "; its page loads again" : "");
  if (reload) g_object_set_data(G_OBJECT(view), kReloadingKey, GINT_TO_POINTER(1));
  lost_web_process(view, reload);
}

void reload_own_pages_after_lost_process(WebKitShell& shell, WebKitWebView* view) {
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_lost), &shell);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* loading, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) g_object_set_data(G_OBJECT(loading), kReloadingKey, nullptr);
                   }),
                   nullptr);
}

// Alt+Left and Alt+Right step a page's view back and forward through its
// own history, as the other platform's engine does by itself; this one
// leaves the keys to the page. The shell follows the step as it follows a
// link, from the load the view reports. The program's own views (the shell
// page, the popups) never leave their page and keep the keys for their own
// shortcuts.
bool step_history_by_key(WebKitWebView* view, const GdkEventKey* event) {
  const auto held = event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK);
  if (held != GDK_MOD1_MASK) return false;
  if (event->keyval == GDK_KEY_Left || event->keyval == GDK_KEY_KP_Left) {
    if (!webkit_web_view_can_go_back(view)) return false;
    webkit_web_view_go_back(view);
    return true;
  }
  if (event->keyval == GDK_KEY_Right || event->keyval == GDK_KEY_KP_Right) {
    if (!webkit_web_view_can_go_forward(view)) return false;
    webkit_web_view_go_forward(view);
    return true;
  }
  return false;
}

gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  wake_caret();
  auto* shell = static_cast<WebKitShell*>(data);
  auto label = shell->label_of_view(WEBKIT_WEB_VIEW(widget));
  auto found = label ? shell->view(*label) : std::nullopt;
  if (found && !found->settings.commands && step_history_by_key(WEBKIT_WEB_VIEW(widget), event)) return TRUE;
  auto code = virtual_key_code(event->keyval);
  if (!found || code == 0) return FALSE;
  shell::KeyPress press;
  press.chord = {code, (event->state & GDK_CONTROL_MASK) != 0, (event->state & GDK_MOD1_MASK) != 0};
  press.shift = (event->state & GDK_SHIFT_MASK) != 0;
  press.handled = shell::is_reserved_key(found->settings.reserved_keys, press.chord, press.shift);
  if (found->settings.on_key) found->settings.on_key(press);
  return press.handled ? TRUE : FALSE;
}

gboolean on_press(GtkWidget*, GdkEventButton*, gpointer) {
  wake_caret();
  return FALSE;
}

// ---- scripts ----------------------------------------------------------------

struct Evaluation {
  shell::EvaluateCallback done;
  bool settled = false;
  guint timer = 0;
  int holders = 2;  // the engine's answer and the timer

  void settle(shell::Result<std::string> result) {
    if (std::exchange(settled, true) || !done) return;
    done(std::move(result));
  }
  void release(int count) {
    holders -= count;
    if (holders == 0) delete this;
  }
};

// A view's navigation mark follows its loads. Connected before the load
// signals the shell reports, whose failure handler may end the emission.
void follow_loads_with_mark(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* loading, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_STARTED) navigation_mark(loading).load_started();
                     if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) navigation_mark(loading).load_ended();
                   }),
                   nullptr);
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView* failed, WebKitLoadEvent, const char*, GError*, gpointer) -> gboolean {
                     navigation_mark(failed).load_ended();
                     return FALSE;
                   }),
                   nullptr);
}

}  // namespace

shell::InitScript bytes_for_schemes_script(const std::vector<std::string>& schemes) {
  Json protocols = Json::array();
  for (const auto& scheme : schemes) protocols.push_back(scheme + ":");
  return {"(() => { const schemes = " + protocols.dump() + ";" + std::string(kBytesForSchemes) + "})();", false};
}

void finish_scheme_request(WebKitURISchemeRequest* request, const HttpResponse& answer) { finish(request, answer); }

void register_scheme_on(WebKitShell& shell, WebKitWebContext* context, const std::string& scheme) {
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, &shell, nullptr);
}

WebKitUserContentManager* make_content_manager(WebKitShell& shell, const shell::WebViewSettings& settings) {
  auto* content = webkit_user_content_manager_new();
  if (settings.commands) {
    g_signal_connect(content, "script-message-with-reply-received::elvast", G_CALLBACK(on_command), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kCommandHandler, nullptr);
    auto bridge = shell::page_bridge_script(kMessageTransport);
    auto* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                          nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  for (const auto& init : settings.init_scripts) {
    auto frames = init.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    auto* script = webkit_user_script_new(init.source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  return content;
}

void connect_view_signals(WebKitShell& shell, WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &shell);
  follow_loads_with_mark(view);
  connect_load_signals(shell, view);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), &shell);
  reload_own_pages_after_lost_process(shell, view);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), &shell);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), nullptr);
  hold_tooltips_under_popups(view);
  // A new view may take the focus into a field: its caret rests in time too.
  wake_caret();
}

void run_script(WebKitWebView* view, const std::string& script, shell::EvaluateCallback done,
                std::chrono::milliseconds timeout) {
  auto* evaluation = new Evaluation{std::move(done)};
  evaluation->timer = g_timeout_add(
      static_cast<guint>(std::max<std::int64_t>(1, timeout.count())),
      [](gpointer held) -> gboolean {
        auto* evaluation = static_cast<Evaluation*>(held);
        evaluation->timer = 0;
        evaluation->settle(std::unexpected("The page did not answer in time."));
        evaluation->release(1);
        return G_SOURCE_REMOVE;
      },
      evaluation);
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer held) {
        auto* evaluation = static_cast<Evaluation*>(held);
        GError* error = nullptr;
        auto* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          evaluation->settle(std::unexpected(std::string(error != nullptr ? error->message : "The script failed.")));
          if (error != nullptr) g_error_free(error);
        } else {
          char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          evaluation->settle(std::string(json != nullptr ? json : "null"));
          g_free(json);
          g_object_unref(value);
        }
        // The timer, when it has not fired yet, goes with the answer.
        int done_with = 1;
        if (evaluation->timer != 0) {
          g_source_remove(evaluation->timer);
          evaluation->timer = 0;
          done_with = 2;
        }
        evaluation->release(done_with);
      },
      evaluation);
}

}  // namespace elvast::webkit
