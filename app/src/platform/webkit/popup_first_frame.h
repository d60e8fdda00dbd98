#pragma once
// A popup window serves every popup of its owner in turn. While it is hidden
// its view keeps the last frame its page drew, and as the window is shown
// again the toolkit draws that frame at once: the page's new panel comes a
// frame or more later, once the engine sees the view on the screen, and for
// that while the person saw the popup shown before at the new one's place.
typedef struct _GtkWidget GtkWidget;

namespace elvast::webkit {

// Each time the popup window `popup` is put on the screen, however it came
// to be shown, its views show nothing (what lies behind them shows through)
// until their page has drawn a frame there, or, should the page not answer,
// for two seconds at most, so the popup always appears. A showing started
// since takes over the wait.
void hide_views_until_drawn(GtkWidget* popup);

}  // namespace elvast::webkit
