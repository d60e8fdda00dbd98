#pragma once
// No tooltip of a window shows over its popup. The page takes the title off
// a control whose popup is open, but the engine keeps the text it read on the
// pointer's last move, and the toolkit shows that text when its hover time
// runs out: a click the instant the pointer landed on a button, with no move
// after it, put the button's tooltip over the menu it had just opened, in the
// page (Memory's "•••") as in a popup window.
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace elvast::webkit {

// The view shows no tooltip while a window owned by its own (a popup) is
// shown, nor after a press until the pointer moves again with no button held:
// only that move has the engine read the titles under it afresh, as a
// browser shows no tooltip again for a control just clicked.
void hold_tooltips_under_popups(WebKitWebView* view);

// `owned` is a popup of another window: a tooltip already up when it shows goes.
void clear_tooltips_when_shown(GtkWidget* owned);

}  // namespace elvast::webkit
