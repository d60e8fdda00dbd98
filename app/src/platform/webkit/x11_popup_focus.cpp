// The keyboard focus of a popup on an X11 display. A popup window is left
// alone by the window manager, which therefore never gives it the focus
// (nor hands on a request for it): the popup takes the focus itself. The
// window manager sees the focus leave the main window, and gives it back
// on the next press there, which the popup hears as the focus lost.
// The program's headers come first: Xlib's macros (Status, None, Bool…)
// would otherwise rewrite the names they declare.
#include "platform/webkit/webkit_glue.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace elvast::webkit {

bool focus_unmanaged_window(GtkWidget* window) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface == nullptr || !GDK_IS_X11_WINDOW(surface) || !gtk_widget_get_mapped(window)) return false;
  GdkDisplay* display = gdk_window_get_display(surface);
  // A window unmapped meanwhile refuses the focus; that is no failure here.
  gdk_x11_display_error_trap_push(display);
  // When the popup goes, the focus goes back to its parent, the screen, and
  // the window manager gives it to the window it had last.
  XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(surface), RevertToParent, CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(display);
  return true;
}

}  // namespace elvast::webkit
