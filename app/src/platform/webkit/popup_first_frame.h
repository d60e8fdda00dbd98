#pragma once
// A popup window serves every popup of its owner in turn. While it is hidden
// its view keeps the last frame its page drew, and as the window is shown
// again the toolkit draws that frame at once: the page's new panel comes a
// frame or more later, once the engine sees the view on the screen, and for
// that while the person saw the popup shown before at the new one's place.
typedef struct _GtkWidget GtkWidget;

namespace elvast::webkit {

// Each time the popup window `popup` is put on the screen again, however it
// came to be shown, each of its views shows nothing (what lies behind it
// shows through) until it has a frame other than the one it kept, or its
// page answers that it shows the very document it showed as it was hidden
// (whose frame is then the right one), or two seconds passed, so the popup
// always appears. A view's first showing has no frame to keep from.
void hide_views_until_drawn(GtkWidget* popup);

}  // namespace elvast::webkit
