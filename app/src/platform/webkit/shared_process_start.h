#pragma once
// The program's own pages share one web process; they start loading there
// one after the first, and load again the same way when that process is lost.
//
// The engine's network process has a web process ended when it asks for
// something the network process does not know that process may ask. On a busy
// computer it did so to the shared process right after a second page there
// committed its load while the first page's navigation, which has the engine
// tell the network process the site the new process acts for, had not begun
// to load: every page of the program lost its process at once, for a reason
// the engine does not tell the views, and a driver's session ended with it.
// So the pages that join the process load once the first page of the process
// has committed its load (or has failed, or gone), as they do on an idle one;
// and when the process is lost, the first of its views to hear of it loads
// again at once and the others after it, in the process its load starts.
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace elvast::webkit {

// Loads `url` in `first`, the view that starts the shared process.
void start_shared_process(WebKitWebView* first, const std::string& url);

// Loads `url` in `view`, made related to `member` (a view of the shared
// process): at once when the first page has committed, otherwise then.
void join_shared_process(WebKitWebView* member, WebKitWebView* view, const std::string& url);

// `view` lost its web process: loads its page again if `reload`, in turn
// with the other views of the shared process; a view outside it at once.
void lost_web_process(WebKitWebView* view, bool reload);

}  // namespace elvast::webkit
