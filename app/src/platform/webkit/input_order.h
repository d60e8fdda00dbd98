#pragma once
// A person's keys and clicks reach a view's page in the order they were made.
//
// The engine hands a view's keys to its page one at a time, each once the
// page has taken the one before, and its pointer events through a queue of
// their own. On a busy computer a click made right after typing overtook the
// last keys: the click moved the focus to a button, and the keys that came
// after it were lost to the field they were typed into. So a view's pointer
// events wait here while keys handed to the engine have not reached the page
// yet (the page tells, key by key), and whatever the person does after a
// waiting event waits behind it.
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace elvast::webkit {

// Call once the view's own key handlers are connected: only keys they let
// through go on to the page, and only those are waited for.
void keep_input_in_order(WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace elvast::webkit
