#include "platform/webkit/popup_first_frame.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/webkit/display_suite.h"

namespace elvast::webkit {
namespace {
namespace popup_waits {

// What a view of the popup holds between its showings.
constexpr const char* kWaitingKey = "elvast-popup-view-waiting";
constexpr const char* kLastShownKey = "elvast-popup-view-last-shown";

// Runs the toolkit's loop on this thread until `done` or `patience` passed;
// whether it was done.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

void run_for(std::chrono::milliseconds time) {
  run_until([] { return false; }, time);
}

void load(WebKitWebView* view, const char* html) {
  bool loaded = false;
  const gulong handler = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                                            if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                                          }),
                                          &loaded);
  webkit_web_view_load_html(view, html, "about:blank");
  ASSERT_TRUE(run_until([&] { return loaded; }, std::chrono::seconds(20)));
  g_signal_handler_disconnect(view, handler);
}

bool waiting(WebKitWebView* view) { return g_object_get_data(G_OBJECT(view), kWaitingKey) != nullptr; }
bool keeps_frame(WebKitWebView* view) { return g_object_get_data(G_OBJECT(view), kLastShownKey) != nullptr; }

class PopupFirstFrameTest : public DisplaySuite {
 protected:
  void SetUp() override {
    DisplaySuite::SetUp();
    if (!on_display()) return;
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    popup_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(popup_), 320, 240);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(popup_), GTK_WIDGET(view_));
    hide_views_until_drawn(popup_);
  }
  void TearDown() override {
    if (popup_ != nullptr) gtk_widget_destroy(popup_);
    run_for(std::chrono::milliseconds(100));
  }

  // Shows the popup with `first`, lets it draw, hides it and loads `second`.
  void shown_then_hidden(const char* first, const char* second) {
    load(view_, first);
    gtk_widget_show_all(popup_);
    run_for(std::chrono::milliseconds(500));
    gtk_widget_hide(popup_);
    load(view_, second);
  }

  GtkWidget* popup_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

constexpr auto kPatience = std::chrono::seconds(4);

// Another document whose panel draws the very same picture: no frame ever
// differs from the one kept, and the popup must still appear in time.
TEST_F(PopupFirstFrameTest, APanelDrawnAlikeStillShows) {
  shown_then_hidden("<body style='background:#c00'>Panel</body>", "<body style='background:#c00'>Panel<!-- another --></body>");
  gtk_widget_show(popup_);
  ASSERT_TRUE(waiting(view_));
  EXPECT_TRUE(run_until([&] { return !waiting(view_); }, kPatience)) << "the popup stayed invisible";
}

// Once the view shows, the frame it kept goes, rather than a picture of the
// whole view being held for as long as the popup stays open. Hidden again
// while it waited, past the patience of that showing, it keeps the frame:
// its next showing waits for a frame other than that one too.
TEST_F(PopupFirstFrameTest, TheKeptFrameGoesOnlyOnceTheViewShows) {
  shown_then_hidden("<body style='background:#c00'>First</body>", "<body style='background:#00c'>Second</body>");
  gtk_widget_show(popup_);
  ASSERT_TRUE(waiting(view_));
  gtk_widget_hide(popup_);
  run_for(std::chrono::milliseconds(2500));
  gtk_widget_show(popup_);
  EXPECT_TRUE(waiting(view_));
  EXPECT_TRUE(run_until([&] { return !waiting(view_); }, kPatience));
  EXPECT_FALSE(keeps_frame(view_));
}

}  // namespace popup_waits
}  // namespace
}  // namespace elvast::webkit
