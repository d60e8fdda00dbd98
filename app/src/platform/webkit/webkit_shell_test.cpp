#include "core/ascii_case.h"
#include "core/try.h"
#include "platform/webkit/webkit_shell.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>
// Xlib names its result type `Status`, as the shell names its own.
#undef Status
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <future>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/loopback_listener.h"
#include "platform/loopback_site.h"
#include "platform/test_folder.h"
#include "platform/webkit/display_suite.h"
#include "shell/shell_contract.h"
#include "shell/scheme_body.h"

namespace elvast::webkit {
namespace {

using namespace std::chrono_literals;
namespace contract = shell::contract;

// Every wait ends as soon as what it waits for is there; the bound only
// decides when a check gives up, and two busy cores may need a minute for a
// 32 MiB body.
constexpr auto kPatience = 120s;

// Where the test program lives: screenshots go beside it, in the build folder.
std::filesystem::path build_folder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// An ordinary website on loopback, serving one page to every request and
// noting the path of each.
class Website {
 public:
  explicit Website(std::string page = "<title>Site</title><p>an ordinary website</p>") : page_(std::move(page)) {
    auto listener = LoopbackListener::open();
    if (!listener) return;
    port_ = listener->port();
    thread_ = std::thread([this, listener = std::move(*listener)]() mutable {
      while (!stop_) {
        auto connection = listener.accept(100ms);
        if (!connection || !*connection) continue;
        char buffer[8192];
        ignore_failure((*connection)->set_receive_timeout(2s), "the page server answers whatever the browser sent");
        auto received = (*connection)->receive(buffer);
        if (received && received->bytes > 0) {
          const std::string_view request(buffer, received->bytes);
          const auto path_starts = request.find(' ') + 1;
          std::lock_guard lock(mutex_);
          paths_.emplace_back(request.substr(path_starts, request.find(' ', path_starts) - path_starts));
          heads_.emplace_back(request.substr(0, request.find("\r\n\r\n")));
        }
        ignore_failure(
            (*connection)
                ->send_all("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(page_.size()) + "\r\n\r\n" + page_),
            "a browser that went away needs no page");
      }
    });
  }
  ~Website() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  // Each request's line and headers, in the order they came.
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  std::string page_;
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::vector<std::string> heads_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The web processes this process started, as the engine starts one per
// process it needs for its views.
std::vector<pid_t> web_processes_started() {
  std::vector<pid_t> started;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto name_starts = line.find('(');
    const auto name_ends = line.rfind(')');
    if (name_starts == std::string::npos || name_ends == std::string::npos) continue;
    std::istringstream rest(line.substr(name_ends + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && state != 'Z' && line.substr(name_starts + 1, name_ends - name_starts - 1).starts_with("WebKitWebProc")) {
      started.push_back(std::stoi(entry.path().filename()));
    }
  }
  return started;
}

std::size_t web_processes() { return web_processes_started().size(); }

// Ends every web process this process started, as a crash would.
void end_web_processes() {
  for (pid_t process : web_processes_started()) ASSERT_EQ(::kill(process, SIGKILL), 0);
}

// Each test gets a shell whose loop runs on a thread of its own (the
// toolkit's thread) and the program's side from the shared cases.
class WebKitShellTest : public DisplaySuite {
 protected:
  void SetUp() override {
    DisplaySuite::SetUp();
    if (!on_display()) return;
    std::promise<WebKitShell*> started;
    loop_ = std::thread([this, &started] {
      WebKitOptions options;
      options.data_folder = folder_.path() / "webview";
      options.page_extensions_folder = build_folder() / "webkit-extensions";
      options.first_page_patience = first_page_patience_;
      auto shell = WebKitShell::start(options);
      if (!shell) return started.set_value(nullptr);
      contract::install_program(**shell, seen_);
      started.set_value(shell->get());
      (*shell)->run({});
      // The shell outlives its loop (the last window may end it) until the test is done with it.
      released_.get_future().wait();
    });
    shell_ = started.get_future().get();
    ASSERT_NE(shell_, nullptr) << "The display did not open.";
    engine_ = contract::page_engine(*shell_, kPatience);
  }

  void TearDown() override {
    if (shell_ != nullptr) shell_->exit(0);
    released_.set_value();
    if (loop_.joinable()) loop_.join();
  }

  void open_main(shell::LogicalSize size) {
    shell::WindowSettings settings;
    settings.title = "Elvast";
    settings.inner_size = size;
    settings.position = shell::LogicalPosition{20, 20};
    settings.decorations = false;
    ASSERT_TRUE(shell_->create_window("main", settings));
    ASSERT_TRUE(engine_.wait_until([&] { return shell_->inner_size("main") == shell::PhysicalSize{
                                                    static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height)}; }));
  }

  std::chrono::milliseconds first_page_patience_ = 3s;
  TestFolder folder_;
  std::shared_ptr<contract::Seen> seen_ = std::make_shared<contract::Seen>();
  std::promise<void> released_;
  std::thread loop_;
  WebKitShell* shell_ = nullptr;
  contract::ContractEngine engine_;
};

TEST_F(WebKitShellTest, KeepsTheSharedContract) {
  open_main({800, 600});
  contract::run_cases(engine_, *seen_);
}

// The program hears of a failed load once its page about the failure stands,
// so going elsewhere the moment it hears still leaves the failed address one
// step back, as a person expects of any browser.
TEST_F(WebKitShellTest, AFailedAddressIsInTheHistoryByTheTimeTheFailureIsTold) {
  open_main({640, 400});
  const std::string dead = "http://127.0.0.1:" + std::to_string(contract::closed_loopback_port()) + "/form";
  const std::string first = shell_->page_url("index.html");
  const std::string next = first + "?next";
  // Loads are told on the toolkit's thread, which goes on telling them after
  // this test's own scope has ended: what they are recorded in lives as long
  // as the view's callback.
  struct Seen {
    std::mutex mutex;
    std::vector<shell::PageLoad> loads;
    bool went_on = false;
  };
  auto seen = std::make_shared<Seen>();
  shell::WebViewSettings settings;
  settings.url = first;
  settings.bounds = {{0, 0}, {640, 400}};
  settings.on_page_load = [this, seen, dead, next](const shell::PageLoad& load) {
    std::lock_guard lock(seen->mutex);
    seen->loads.push_back(load);
    // The next address is asked for as soon as the loop is free again.
    if (load.phase == shell::PageLoad::Phase::finished && load.failure && load.url == dead && !std::exchange(seen->went_on, true)) {
      shell_->post([this, next] { ignore_failure(shell_->navigate("site-tab", next), "the check below finds the page never loaded"); });
    }
  };
  ASSERT_TRUE(shell_->create_webview("main", "site-tab", settings));
  auto finished_at = [&](const std::string& url) {
    std::optional<shell::PageLoad> found;
    std::lock_guard lock(seen->mutex);
    for (const auto& load : seen->loads) {
      if (load.phase == shell::PageLoad::Phase::finished && load.url == url) found = load;
    }
    return found;
  };
  ASSERT_TRUE(engine_.wait_until([&] { return finished_at(first).has_value(); }));
  ASSERT_TRUE(shell_->navigate("site-tab", dead));
  ASSERT_TRUE(engine_.wait_until([&] { return finished_at(next).has_value(); }));
  const auto loaded = finished_at(next);
  EXPECT_FALSE(loaded->failure);
  EXPECT_TRUE(loaded->can_go_back);
  ASSERT_TRUE(shell_->go_back("site-tab"));
  EXPECT_TRUE(engine_.wait_until([&] { return shell_->webview_url("site-tab") == dead; })) << shell_->webview_url("site-tab").value_or("");
}

// The colour of one pixel of a PNG, as "r,g,b".
std::string pixel(const std::string& png, int x, int y) {
  auto* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  auto* image = gdk_pixbuf_loader_get_pixbuf(loader);
  std::string colour = "none";
  if (image != nullptr && x < gdk_pixbuf_get_width(image) && y < gdk_pixbuf_get_height(image)) {
    const guchar* at = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) + x * gdk_pixbuf_get_n_channels(image);
    colour = std::to_string(at[0]) + "," + std::to_string(at[1]) + "," + std::to_string(at[2]);
  }
  g_object_unref(loader);
  return colour;
}

TEST_F(WebKitShellTest, OneWindowShowsTheShellPageAboveTheTabAreaAndFollowsTheWindowCommands) {
  constexpr std::uint32_t kStrip = 72;
  shell_->register_scheme(std::string(shell::kAppScheme), [](const std::string&, shell::SchemeRequest, shell::SchemeResponder respond) {
    respond(no_store_response(200, "text/html; charset=utf-8",
                              "<body style='margin:0;background:rgb(43,108,176);color:white;font:20px sans-serif'>"
                              "<p style='margin:20px'>Elvast shell</p></body>"));
  });
  open_main({900, 640});
  // The program's layout: the shell page under the whole window, the tab below its strip.
  shell_->set_window_event_handler("main", [this](shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::resized) return;
    ignore_failure(shell_->set_webview_bounds("shell", {{0, 0}, event.size}),
                   "a view closed meanwhile has nothing to lay out");
    ignore_failure(
        shell_->set_webview_bounds("memory-tab-1", {{0, kStrip}, {event.size.width, event.size.height - kStrip}}),
        "a view closed meanwhile has nothing to lay out");
  });
  ASSERT_NO_FATAL_FAILURE(engine_.open("shell", shell_->page_url("index.html"), true));
  ASSERT_TRUE(shell_->set_webview_bounds("shell", {{0, 0}, {900, 640}}));
  shell::WebViewSettings tab;
  tab.url = shell_->origin_of("memory") + "/index.html";
  tab.bounds = {{0, kStrip}, {900, 640 - kStrip}};
  ASSERT_TRUE(shell_->create_webview("main", "memory-tab-1", tab));
  ASSERT_TRUE(engine_.wait_until([&] {
    return engine_.run_in_page("memory-tab-1", "document.readyState") == Json({{"ok", "complete"}});
  }));
  EXPECT_EQ(shell_->window_labels(), std::vector<std::string>{"main"});

  std::string png;
  ASSERT_TRUE(engine_.wait_until([&] {
    auto shot = shell_->capture_window("main");
    png = shot.value_or("");
    return !png.empty() && pixel(png, 5, 5) == "43,108,176" && pixel(png, 5, kStrip + 40) == "255,255,255";
  })) << pixel(png, 5, 5) << " / " << pixel(png, 5, kStrip + 40);

  auto tab_size = [&] { return engine_.run_in_page("memory-tab-1", "[innerWidth, innerHeight]"); };
  EXPECT_EQ(tab_size(), Json({{"ok", {900, 640 - kStrip}}}));

  ASSERT_TRUE(shell_->set_window_size("main", {1000, 700}));
  EXPECT_TRUE(engine_.wait_until([&] { return tab_size() == Json({{"ok", {1000, 700 - kStrip}}}); })) << tab_size();
  EXPECT_EQ(engine_.run_in_page("shell", "[innerWidth, innerHeight]"), Json({{"ok", {1000, 700}}}));

  ASSERT_TRUE(shell_->set_window_position("main", {150, 90}));
  EXPECT_TRUE(engine_.wait_until([&] { return shell_->outer_position("main") == shell::PhysicalPosition{150, 90}; }));
  // The undecorated window's resize frame lies round the inner area.
  EXPECT_EQ(shell_->inner_position("main"), (shell::PhysicalPosition{154, 94}));
  EXPECT_EQ(tab_size(), Json({{"ok", {1000, 700 - kStrip}}}));
  EXPECT_TRUE(engine_.wait_until([&] {
    png = shell_->capture_window("main").value_or("");
    return pixel(png, 5, 5) == "43,108,176" && pixel(png, 5, kStrip + 40) == "255,255,255";
  }));
  std::ofstream(build_folder() / "webkit_shell_window.png", std::ios::binary) << png;
}

// The first item of the first menu of the window's menu bar, chosen as the
// person would; on the toolkit's thread.
void choose_first_menu_item() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at != nullptr; at = at->next) {
    auto* child = gtk_bin_get_child(GTK_BIN(at->data));
    if (child == nullptr || !GTK_IS_BOX(child)) continue;
    GList* rows = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* row = rows; row != nullptr; row = row->next) {
      if (!GTK_IS_MENU_BAR(row->data)) continue;
      GList* menus = gtk_container_get_children(GTK_CONTAINER(row->data));
      auto* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(menus->data));
      GList* items = gtk_container_get_children(GTK_CONTAINER(submenu));
      gtk_menu_item_activate(GTK_MENU_ITEM(items->data));
      g_list_free(items);
      g_list_free(menus);
    }
    g_list_free(rows);
  }
  g_list_free(windows);
}

TEST_F(WebKitShellTest, TheMenuIsTheWindowsMenuBarAboveItsViews) {
  shell::MenuItem menu{.kind = shell::MenuItem::Kind::submenu, .id = "", .text = "Elvast", .enabled = true, .items = {}};
  menu.items.push_back({.kind = shell::MenuItem::Kind::item, .id = "home", .text = "Home", .enabled = true, .items = {}});
  menu.items.push_back({.kind = shell::MenuItem::Kind::separator, .id = "", .text = "", .enabled = true, .items = {}});
  menu.items.push_back({.kind = shell::MenuItem::Kind::item, .id = "quit", .text = "Quit", .enabled = true, .items = {}});
  ASSERT_TRUE(shell_->set_app_menu({menu}));
  auto chosen = std::make_shared<std::promise<std::string>>();
  shell_->set_menu_handler([chosen](const std::string& id) { chosen->set_value(id); });
  shell_->register_scheme(std::string(shell::kAppScheme), [](const std::string&, shell::SchemeRequest, shell::SchemeResponder respond) {
    respond(no_store_response(200, "text/html; charset=utf-8", "<body style='margin:0;background:rgb(43,108,176)'></body>"));
  });
  // The inner area the program asked for is the area below the bar.
  open_main({640, 400});
  shell::WebViewSettings page;
  page.url = shell_->page_url("index.html");
  page.bounds = {{0, 0}, {640, 400}};
  page.commands = true;
  ASSERT_TRUE(shell_->create_webview("main", "shell", page));
  EXPECT_TRUE(engine_.wait_until([&] {
    return engine_.run_in_page("shell", "[innerWidth, innerHeight]") == Json({{"ok", {640, 400}}});
  }));

  // The bar is drawn above the page, which fills the rest of the window.
  std::string png;
  ASSERT_TRUE(engine_.wait_until([&] {
    png = shell_->capture_window("main").value_or("");
    return pixel(png, 5, 5) != "43,108,176" && pixel(png, 5, 60) == "43,108,176";
  })) << pixel(png, 5, 5) << " / " << pixel(png, 5, 60);
  std::ofstream(build_folder() / "webkit_shell_menu.png", std::ios::binary) << png;

  shell_->post(choose_first_menu_item);
  auto answer = chosen->get_future();
  ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(answer.get(), "home");
}

// Runs `work` on the toolkit's thread and waits for its answer.
template <typename R>
R on_loop(WebKitShell& shell, std::function<R()> work) {
  auto done = std::make_shared<std::promise<R>>();
  auto answer = done->get_future();
  shell.post([done, work] { done->set_value(work()); });
  return answer.get();
}

GtkWidget* shown_file_chooser() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = toplevels; item && !found; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(toplevels);
  return found;
}

// The person goes to `path` in the shown chooser (the folder itself, or a
// file in one) and presses Open; false when the chooser never got there.
bool choose_in(WebKitShell& shell, contract::ContractEngine& engine, GtkWidget* dialog, const std::filesystem::path& path) {
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  const bool folder =
      on_loop<bool>(shell, [&] { return gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER; });
  on_loop<bool>(shell, [&] {
    return (folder ? gtk_file_chooser_set_current_folder(chooser, path.c_str())
                   : gtk_file_chooser_set_filename(chooser, path.c_str())) != 0;
  });
  const bool there = engine.wait_until([&] {
    return on_loop<bool>(shell, [&] {
      char* current = folder ? gtk_file_chooser_get_current_folder(chooser) : gtk_file_chooser_get_filename(chooser);
      const bool same = current && path == current;
      g_free(current);
      return same;
    });
  });
  if (!there) return false;
  on_loop<bool>(shell, [&] {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return true;
  });
  return true;
}

TEST_F(WebKitShellTest, BrowseShowsTheToolkitsFolderChooserOverTheWindowAndAnswersTheChosenFolder) {
  open_main({640, 400});
  ASSERT_TRUE(shell_->can_choose_folder());
  const auto project = folder_.path() / "project";
  std::filesystem::create_directories(project);
  auto chosen = std::make_shared<std::promise<std::optional<std::string>>>();
  shell_->choose_folder("main", [chosen](std::optional<std::string> folder) { chosen->set_value(std::move(folder)); });

  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(engine_.wait_until([&] {
    dialog = on_loop<GtkWidget*>(*shell_, shown_file_chooser);
    return dialog != nullptr;
  })) << "no folder chooser was shown";
  const auto [action, over] = on_loop<std::pair<GtkFileChooserAction, std::optional<std::string>>>(*shell_, [&] {
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    return std::pair(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)),
                     parent ? shell_->label_of_window(GTK_WIDGET(parent)) : std::nullopt);
  });
  EXPECT_EQ(action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_EQ(over, "main");
  // It opens in the person's home, not on the recent files, where a typed folder chooses nothing.
  EXPECT_TRUE(engine_.wait_until([&] {
    return on_loop<bool>(*shell_, [&] {
      char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
      const bool home = current && std::string(current) == g_get_home_dir();
      g_free(current);
      return home;
    });
  })) << "the chooser did not open in the home folder";

  ASSERT_TRUE(choose_in(*shell_, engine_, dialog, project));
  auto answer = chosen->get_future();
  ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(answer.get(), project.string());
}

// A file picked in the toolkit's own chooser, which the engine shows for a
// page's file field, reaches the handler whole when the page sends it.
TEST_F(WebKitShellTest, AFilePickedInTheToolkitsChooserReachesTheHandlerWhole) {
  auto received = std::make_shared<std::promise<std::string>>();
  shell_->register_scheme("memory", [received](const std::string&, shell::SchemeRequest request, shell::SchemeResponder respond) {
    if (request.method == "GET") {
      return respond(no_store_response(200, "text/html; charset=utf-8", R"html(<title>Memory</title>
        <input type="file" id="pick"><script>
        document.getElementById("pick").addEventListener("change", async (event) => {
          const answer = await fetch("/elvast/api/memory/blobs", { method: "POST", body: event.target.files[0] });
          document.title = "sent " + answer.status;
        });
        </script>)html"));
    }
    received->set_value(request.body);
    respond(no_store_response(201, "application/json", "{}"));
  });
  // A scanned page's bytes, no text: an encoded UTF-16 surrogate (ED A0 80) among them.
  std::string bytes(300 * 1024, '\0');
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    bytes[at] = static_cast<char>(at % 263 < 3 ? std::array{0xED, 0xA0, 0x80}[at % 263] : (at * 7) % 256);
  }
  const auto picked = folder_.path() / "scan.pdf";
  std::ofstream(picked, std::ios::binary) << bytes;
  open_main({800, 600});
  shell::WebViewSettings tab;
  tab.url = shell_->origin_of("memory") + "/index.html";
  tab.bounds = {{0, 0}, {800, 600}};
  ASSERT_TRUE(shell_->create_webview("main", "memory-tab-1", tab));
  ASSERT_TRUE(engine_.wait_until([&] {
    return engine_.run_in_page("memory-tab-1", "document.title") == Json({{"ok", "Memory"}});
  }));

  engine_.run_in_page("memory-tab-1", "document.getElementById('pick').click()");
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(engine_.wait_until([&] {
    dialog = on_loop<GtkWidget*>(*shell_, shown_file_chooser);
    return dialog != nullptr;
  })) << "no file chooser was shown";
  ASSERT_TRUE(choose_in(*shell_, engine_, dialog, picked));
  auto body = received->get_future();
  ASSERT_EQ(body.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(body.get() == bytes) << "the handler got other bytes than the file's";
  EXPECT_TRUE(engine_.wait_until([&] {
    return engine_.run_in_page("memory-tab-1", "document.title") == Json({{"ok", "sent 201"}});
  }));
}

// Bodies reach the handler whole whatever the page sends: files picked for
// an upload, blobs and byte arrays (with bytes that are no valid UTF-8); one
// longer than any route takes is refused, not read.
TEST_F(WebKitShellTest, RequestBodiesArriveWholeAndOneTooLargeIsRefused) {
  shell_->register_scheme("memory", [](const std::string&, shell::SchemeRequest request, shell::SchemeResponder respond) {
    if (request.method == "GET") return respond(no_store_response(200, "text/html; charset=utf-8", "<title>Memory</title>"));
    // Echoed from a thread of its own, as the program's handlers answer.
    std::thread([request = std::move(request), respond] {
      respond(no_store_response(200, "application/octet-stream", request.body));
    }).detach();
  });
  open_main({800, 600});
  shell::WebViewSettings tab;
  tab.url = shell_->origin_of("memory") + "/index.html";
  tab.bounds = {{0, 0}, {800, 600}};
  ASSERT_TRUE(shell_->create_webview("main", "memory-tab-1", tab));
  ASSERT_TRUE(engine_.wait_until([&] {
    return engine_.run_in_page("memory-tab-1", "document.title") == Json({{"ok", "Memory"}});
  }));
  // Each body is a cycle of bytes holding an encoded UTF-16 surrogate
  // (ED A0 80), sent as the kind named, and compared with what came back.
  const std::string send = R"js(
    (async (kind, size) => {
      const bytes = new Uint8Array(size);
      const cycle = [0xED, 0xA0, 0x80, 0x00, 0xFF, 0x7B, 0x22];
      for (let at = 0; at < size; ++at) bytes[at] = at % 251 < cycle.length ? cycle[at % 251] : at % 251;
      const body = kind === "file" ? new File([bytes], "upload.bin") : kind === "blob" ? new Blob([bytes]) : bytes;
      const answer = await fetch("/elvast/api/memory/blobs", { method: "POST", body });
      const back = new Uint8Array(await answer.arrayBuffer());
      if (answer.status !== 200) return [answer.status, new TextDecoder().decode(back)];
      return [answer.status, back.length === size && back.every((byte, at) => byte === bytes[at])];
    }))js";
  const std::size_t limit = shell::kMaxSchemeBodyBytes;
  for (const auto& [kind, size] : std::vector<std::pair<std::string, std::size_t>>{
           {"file", 0}, {"file", 27}, {"file", 1u << 20}, {"blob", 27}, {"bytes", 1u << 20}}) {
    auto call = send + "(" + Json(kind).dump() + ", " + std::to_string(size) + ")";
    EXPECT_EQ(engine_.run_in_page("memory-tab-1", call), Json({{"ok", {200, true}}})) << kind << " of " << size << " bytes";
  }
  auto too_large = engine_.run_in_page("memory-tab-1", send + "(\"file\", " + std::to_string(limit + 1) + ")");
  EXPECT_EQ(too_large, Json({{"ok", {413, Json({{"error", shell::kSchemeBodyTooLarge}}).dump()}}}));
}

TEST_F(WebKitShellTest, WebsiteTabsReachNoSchemeAndCommandViewsStayOnTheirOwnPages) {
  Website site;
  open_main({800, 600});
  ASSERT_NO_FATAL_FAILURE(engine_.open("shell", shell_->page_url("index.html"), true));
  shell::WebViewSettings tab;
  tab.url = site.address();
  tab.bounds = {{0, 60}, {800, 540}};
  tab.data_directory = folder_.path() / "site-data";
  ASSERT_TRUE(shell_->create_webview("main", "site-tab-2", tab));
  ASSERT_TRUE(engine_.wait_until([&] {
    return engine_.run_in_page("site-tab-2", "document.title") == Json({{"ok", "Site"}});
  }));
  {
    std::lock_guard lock(seen_->mutex);
    seen_->labels.clear();
  }
  // The handler hears which view asked, and answers a website's tab 403; the
  // page cannot even read that answer.
  auto fetched = engine_.run_in_page("site-tab-2", "fetch('memory://localhost/elvast/api/memory').then(r => r.status)");
  EXPECT_TRUE(fetched.contains("error")) << fetched;
  // A website's file sent to a scheme is never read (the engine cannot), and
  // the program lives on to refuse it.
  fetched = engine_.run_in_page("site-tab-2", "fetch('memory://localhost/x', {method: 'POST', body: new Blob(['x'])}).then(r => r.status)");
  EXPECT_TRUE(fetched.contains("error")) << fetched;
  {
    std::lock_guard lock(seen_->mutex);
    EXPECT_EQ(seen_->labels, (std::vector<std::string>{"site-tab-2", "site-tab-2"}));
  }
  EXPECT_EQ(engine_.run_in_page("site-tab-2", "typeof window.webkit"), Json({{"ok", "undefined"}}));
  EXPECT_FALSE(engine_.has_command_function("site-tab-2"));

  // A command view refuses to leave the program's pages.
  ASSERT_TRUE(shell_->navigate("shell", site.address()));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(engine_.run_in_page("shell", "location.href"), Json({{"ok", shell_->page_url("index.html")}}));
  EXPECT_TRUE(engine_.has_command_function("shell"));
}

// A header given for one loopback origin goes with every request of every
// view to that origin, the page's own, its fetches and its worker's, in a
// website's context as in the program's and in a web process that was
// running before it was given, in place of the one the page wrote; a
// request to another port never carries it.
TEST_F(WebKitShellTest, AnOriginsHeaderGoesToThatOriginAndNowhereElse) {
  Website other("<title>Other</title>");
  // The page's worker reads the release's data and another origin's answer.
  const std::string worker = fmt::format(
      "Promise.all([fetch('/data', {{headers: {{'Elvast-Release-Key': 'forged'}}}}).then(r => r.status),"
      " fetch('{}from-worker', {{mode: 'no-cors'}}).then(r => r.type)]).catch(String).then(postMessage);",
      other.address());
  LoopbackSite release({{"/", LoopbackSite::answer("Content-Type: text/html\r\n", "<title>Release</title>")},
                        {"/data", LoopbackSite::answer("", "ok")},
                        {"/worker.js", LoopbackSite::answer("Content-Type: text/javascript\r\n", worker)}});
  const std::string release_origin = release.origin();
  open_main({800, 600});
  const auto open_tab = [&](const std::string& label, std::optional<std::filesystem::path> data) {
    shell::WebViewSettings tab;
    tab.url = other.address();
    tab.bounds = {{0, 0}, {800, 600}};
    tab.data_directory = std::move(data);
    ASSERT_TRUE(shell_->create_webview("main", label, tab));
    ASSERT_TRUE(engine_.wait_until([&] { return engine_.run_in_page(label, "document.title") == Json({{"ok", "Other"}}); }));
  };
  ASSERT_NO_FATAL_FAILURE(open_tab("site-tab", folder_.path() / "site-data"));
  shell_->set_origin_headers({{release_origin, "Elvast-Release-Key", "key-for-the-release-only"}});
  std::promise<void> applied;
  shell_->post([&applied] { applied.set_value(); });
  applied.get_future().wait();
  ASSERT_NO_FATAL_FAILURE(open_tab("own-tab", std::nullopt));

  const std::string forged = "{headers: {'Elvast-Release-Key': 'forged'}}";
  const std::string worker_reads = "new Promise(r => { new Worker('/worker.js').onmessage = e => r(e.data); })";
  for (const std::string label : {"site-tab", "own-tab"}) {
    EXPECT_EQ(engine_.run_in_page(label, "fetch('/self', " + forged + ").then(r => r.status)"), Json({{"ok", 200}})) << label;
    ASSERT_TRUE(shell_->navigate(label, release.origin() + "/"));
    ASSERT_TRUE(engine_.wait_until([&] { return engine_.run_in_page(label, "document.title") == Json({{"ok", "Release"}}); }));
    EXPECT_EQ(engine_.run_in_page(label, "fetch('/data', {method: 'POST', body: '{}', ...(" + forged + ")}).then(r => r.status)"),
              Json({{"ok", 200}})) << label;
    // No answer can be read across origins; the request still goes out.
    engine_.run_in_page(label, "fetch('" + other.address() + "away', {mode: 'no-cors'}).then(r => r.type)");
    EXPECT_EQ(engine_.run_in_page(label, worker_reads), Json({{"ok", {200, "opaque"}}})) << label;
  }
  ASSERT_TRUE(engine_.wait_until([&] {
    const auto paths = other.paths();
    return std::count(paths.begin(), paths.end(), "/away") == 2;
  }));
  for (const auto& head : release.heads()) {
    EXPECT_NE(ascii_lower(head).find("\r\nelvast-release-key: key-for-the-release-only"), std::string::npos) << head;
    EXPECT_EQ(head.find("forged"), std::string::npos) << head;
  }
  EXPECT_EQ(release.asked_for("/"), 2u);
  EXPECT_EQ(release.asked_for("/data"), 4u);
  const auto paths = other.paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/from-worker"), 2);
  for (const auto& head : other.heads()) {
    EXPECT_EQ(head.find("key-for-the-release-only"), std::string::npos) << head;
  }
}

// The program's own pages (the shell page, an application's tab) share one
// web process and keep their own powers in it: the tab still has no command
// function. A website gets a process of its own, in its own data folder or in
// the program's (the hosted workspace's tab).
TEST_F(WebKitShellTest, TheProgramsOwnPagesShareOneWebProcessAndWebsitesGetTheirOwn) {
  Website site;
  shell_->register_scheme("memory", [](const std::string&, shell::SchemeRequest, shell::SchemeResponder respond) {
    respond(no_store_response(200, "text/html; charset=utf-8", "<title>Memory</title>"));
  });
  open_main({800, 600});
  ASSERT_NO_FATAL_FAILURE(engine_.open("shell", shell_->page_url("index.html"), true));
  // Waits for the load to finish before asking the page anything: a script
  // sent while a page replaces the first empty document may go unanswered.
  const auto open_tab = [&](const std::string& label, const std::string& url, std::optional<std::filesystem::path> folder,
                            const std::string& title) {
    auto loaded = std::make_shared<std::atomic<bool>>(false);
    shell::WebViewSettings tab;
    tab.url = url;
    tab.bounds = {{0, 60}, {800, 540}};
    tab.data_directory = std::move(folder);
    tab.on_page_load = [loaded](const shell::PageLoad& load) {
      if (load.phase == shell::PageLoad::Phase::finished) *loaded = true;
    };
    ASSERT_TRUE(shell_->create_webview("main", label, tab));
    ASSERT_TRUE(engine_.wait_until([&] { return loaded->load(); }));
    EXPECT_EQ(engine_.run_in_page(label, "document.title"), Json({{"ok", title}}));
  };
  ASSERT_NO_FATAL_FAILURE(open_tab("memory-tab-1", shell_->origin_of("memory") + "/", std::nullopt, "Memory"));
  EXPECT_EQ(web_processes(), 1u);
  EXPECT_TRUE(engine_.has_command_function("shell"));
  EXPECT_FALSE(engine_.has_command_function("memory-tab-1"));
  EXPECT_EQ(engine_.run_in_page("memory-tab-1", "typeof window.webkit"), Json({{"ok", "undefined"}}));

  ASSERT_NO_FATAL_FAILURE(open_tab("elvast-tab-2", site.address(), std::nullopt, "Site"));
  ASSERT_NO_FATAL_FAILURE(open_tab("site-tab-3", site.address(), folder_.path() / "site-data", "Site"));
  EXPECT_EQ(web_processes(), 3u);
}

// A page that joins the shared web process starts loading only once the
// first page there has committed its own: loaded together on a busy computer,
// the engine's network process had the whole process ended right after the
// second page committed. When that process is lost, its pages load again in
// the same turns, whichever hears of it first leading. The first page asked
// in each round has its answer held back to show the order.
TEST_F(WebKitShellTest, PagesOfTheSharedProcessLoadAfterTheFirstHasCommittedAtStartAndAfterItsLoss) {
  struct Order {
    std::mutex mutex;
    std::vector<std::string> events;
    int asked = 0;
    // Whether this is the first page asked for in its round of two.
    bool add_asked(const std::string& page) {
      std::lock_guard lock(mutex);
      events.push_back(page + " asked");
      return asked++ % 2 == 0;
    }
    void add(std::string event) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    }
    std::vector<std::string> round(std::size_t from) {
      std::lock_guard lock(mutex);
      return {events.begin() + static_cast<std::ptrdiff_t>(std::min(from, events.size())), events.end()};
    }
  };
  auto order = std::make_shared<Order>();
  shell_->register_scheme("memory", [order](const std::string&, shell::SchemeRequest request, shell::SchemeResponder respond) {
    const bool first = request.url.ends_with("/first");
    if (!first && !request.url.ends_with("/second")) return respond(no_store_response(404, "text/plain", ""));
    const std::string page = first ? "first" : "second";
    if (!order->add_asked(page)) return respond(no_store_response(200, "text/html; charset=utf-8", "<title>" + page + "</title>"));
    std::thread([order, page, respond] {
      std::this_thread::sleep_for(400ms);
      order->add(page + " answered");
      respond(no_store_response(200, "text/html; charset=utf-8", "<title>" + page + "</title>"));
    }).detach();
  });
  open_main({800, 600});
  auto finished = std::make_shared<std::atomic<int>>(0);
  for (const std::string page : {"first", "second"}) {
    shell::WebViewSettings tab;
    tab.url = shell_->origin_of("memory") + "/" + page;
    tab.bounds = {{0, 0}, {800, 600}};
    tab.on_page_load = [finished](const shell::PageLoad& load) {
      if (load.phase == shell::PageLoad::Phase::finished) ++*finished;
    };
    ASSERT_TRUE(shell_->create_webview("main", "memory-tab-" + page, tab));
  }
  ASSERT_TRUE(engine_.wait_until([&] { return finished->load() == 2; }));
  EXPECT_EQ(web_processes(), 1u);
  EXPECT_EQ(order->round(0), (std::vector<std::string>{"first asked", "first answered", "second asked"}));

  ASSERT_NO_FATAL_FAILURE(end_web_processes());
  ASSERT_TRUE(engine_.wait_until([&] { return finished->load() == 4; })) << "the pages were not loaded again";
  const auto again = order->round(3);
  ASSERT_EQ(again.size(), 3u);
  const std::string leader = again[0].substr(0, again[0].find(' '));
  const std::string other = leader == "first" ? "second" : "first";
  EXPECT_EQ(again, (std::vector<std::string>{leader + " asked", leader + " answered", other + " asked"}));
}

// The web process the program's own pages share may crash (or be killed for
// its memory); the window and its tabs then load their pages again in a new
// one, instead of staying blank with nothing for the person to act on.
TEST_F(WebKitShellTest, TheProgramsOwnPagesLoadAgainWhenTheirWebProcessIsLost) {
  auto asked = std::make_shared<std::atomic<int>>(0);
  shell_->register_scheme("memory", [asked](const std::string&, shell::SchemeRequest, shell::SchemeResponder respond) {
    respond(no_store_response(200, "text/html; charset=utf-8", "<title>Memory " + std::to_string(++*asked) + "</title>"));
  });
  open_main({800, 600});
  ASSERT_NO_FATAL_FAILURE(engine_.open("shell", shell_->page_url("index.html"), true));
  auto loads = std::make_shared<std::atomic<int>>(0);
  shell::WebViewSettings tab;
  tab.url = shell_->origin_of("memory") + "/";
  tab.bounds = {{0, 60}, {800, 540}};
  tab.on_page_load = [loads](const shell::PageLoad& load) {
    if (load.phase == shell::PageLoad::Phase::finished) ++*loads;
  };
  ASSERT_TRUE(shell_->create_webview("main", "memory-tab-1", tab));
  ASSERT_TRUE(engine_.wait_until([&] { return loads->load() == 1; }));
  ASSERT_EQ(engine_.run_in_page("memory-tab-1", "document.title"), Json({{"ok", "Memory 1"}}));
  ASSERT_EQ(web_processes(), 1u);
  ASSERT_NO_FATAL_FAILURE(end_web_processes());

  ASSERT_TRUE(engine_.wait_until([&] { return loads->load() == 2; })) << "the tab's page was not loaded again";
  EXPECT_EQ(engine_.run_in_page("memory-tab-1", "document.title"), Json({{"ok", "Memory 2"}}));
  EXPECT_TRUE(engine_.wait_until([&] { return engine_.has_command_function("shell"); }))
      << "the shell page did not come back with its command function";
}

namespace elvast::webkit {
namespace {

// Runs `work` on the toolkit's thread, where the shell's loop runs, and gives its answer.
template <typename Work>
auto on_toolkit_thread(Work work) {
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto answer = task.get_future();
  g_main_context_invoke(
      nullptr, [](gpointer held) -> gboolean {
        (*static_cast<decltype(&task)>(held))();
        return G_SOURCE_REMOVE;
      },
      &task);
  return answer.get();
}

GtkWidget* first_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child && !found; child = child->next) found = first_web_view(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

// A key pressed in the first view of any window, as the toolkit hands it to the view.
void press_a_key() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* view = nullptr;
  for (GList* window = windows; window && !view; window = window->next) view = first_web_view(GTK_WIDGET(window->data));
  g_list_free(windows);
  ASSERT_NE(view, nullptr);
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
  event->key.keyval = GDK_KEY_a;
  event->key.time = GDK_CURRENT_TIME;
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(view, event);
  gdk_event_free(event);
}

bool blinking_now() {
  gboolean blinking = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-cursor-blink", &blinking, nullptr);
  return blinking == TRUE;
}

bool caret_blinks() { return on_toolkit_thread(blinking_now); }

TEST_F(WebKitShellTest, TheCaretRestsAfterTheDesktopsBlinkTimeOutAndBlinksAgainOnTheNextKey) {
  on_toolkit_thread([] { g_object_set(gtk_settings_get_default(), "gtk-cursor-blink-timeout", 1, nullptr); });
  ASSERT_TRUE(caret_blinks());
  open_main({400, 300});
  ASSERT_NO_FATAL_FAILURE(engine_.open("shell", shell_->page_url("index.html"), true));
  ASSERT_TRUE(engine_.wait_until([] { return !caret_blinks(); }));
  // Asked in the same turn of the loop as the key, so the time-out cannot come between.
  EXPECT_TRUE(on_toolkit_thread([] {
    press_a_key();
    return blinking_now();
  }));
  EXPECT_TRUE(engine_.wait_until([] { return !caret_blinks(); }));
}

// The display's scale is changed as the toolkit changes it for a screen whose
// scale the person changed, which a virtual display cannot do by itself.
TEST_F(WebKitShellTest, AScaleChangeIsToldWithTheInnerAreaAtTheNewScale) {
  open_main({400, 300});
  // Window events are told on the toolkit's thread, which goes on telling
  // them (the window's configure after the scale, say) after this test's own
  // scope has ended: what they are recorded in lives as long as the handler.
  struct Seen {
    std::mutex mutex;
    std::vector<std::pair<double, shell::PhysicalSize>> changes;
  };
  auto seen = std::make_shared<Seen>();
  shell_->set_window_event_handler("main", [seen](shell::WindowEvent& event) {
    std::lock_guard lock(seen->mutex);
    if (event.kind == shell::WindowEvent::Kind::scale_changed) seen->changes.emplace_back(event.scale_factor, event.size);
  });
  on_toolkit_thread([] { gdk_x11_display_set_window_scale(gdk_display_get_default(), 2); });
  ASSERT_TRUE(engine_.wait_until([&] {
    std::lock_guard lock(seen->mutex);
    return !seen->changes.empty();
  }));
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->changes, (std::vector<std::pair<double, shell::PhysicalSize>>{{2.0, {800, 600}}}));
  EXPECT_EQ(shell_->inner_size("main"), (shell::PhysicalSize{800, 600}));
}

TEST_F(WebKitShellTest, AWebProcessStartedAfterTheFiltersWereSentStillSendsTheFilesToTheProgram) {
  Website site("<title>Site</title><script src=\"/app.js\"></script>");
  open_main({800, 600});
  shell::WebViewSettings tab;
  tab.url = "about:blank";
  tab.bounds = {{0, 0}, {800, 600}};
  ASSERT_TRUE(shell_->create_webview("main", "site-tab", tab));
  // Each answer names itself, so a title left from an earlier page is told apart.
  auto answers = std::make_shared<std::atomic<int>>(0);
  std::promise<shell::Status> in_place;
  shell_->intercept_requests(
      "site-tab", {site.address() + "app.js"},
      [answers](const shell::SchemeRequest&) -> std::optional<HttpResponse> {
        return no_store_response(200, "text/javascript", "document.title = 'answer " + std::to_string(++*answers) + "';");
      },
      [&in_place](shell::Status outcome) { in_place.set_value(outcome); });
  ASSERT_TRUE(in_place.get_future().get());
  auto* view = shell_->view("site-tab")->widget;
  const auto title_becomes = [&](const std::string& wanted) {
    return engine_.wait_until([&] {
      return on_toolkit_thread([view] {
               const char* title = webkit_web_view_get_title(view);
               return std::string(title != nullptr ? title : "");
             }) == wanted;
    });
  };
  ASSERT_TRUE(shell_->navigate("site-tab", site.address()));
  ASSERT_TRUE(title_becomes("answer 1"));

  // The view's web process ends, and the reload runs in a new one, which was
  // not there when the filters were sent.
  on_toolkit_thread([view] { webkit_web_view_terminate_web_process(view); });
  ASSERT_TRUE(shell_->reload("site-tab"));
  EXPECT_TRUE(title_becomes("answer 2"));
  const auto paths = site.paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/app.js"), 0) << "the site was asked for the program's file";
}

// The filters reach every web process of the context, but only the view that
// asked has its requests answered by the program, also once its page moved
// to another site's process; a view of the same context without an
// interceptor gets the file from the network.
TEST_F(WebKitShellTest, OnlyTheViewThatAskedHasItsFilesAnsweredByTheProgram) {
  Website site("<title>Site</title><script src=\"/app.js\"></script>");
  const std::string by_name = "http://localhost:" + site.address().substr(std::string_view("http://127.0.0.1:").size());
  open_main({800, 600});
  const auto open_tab = [&](const std::string& label) {
    shell::WebViewSettings tab;
    tab.url = "about:blank";
    tab.bounds = {{0, 0}, {800, 600}};
    ASSERT_TRUE(shell_->create_webview("main", label, tab));
  };
  ASSERT_NO_FATAL_FAILURE(open_tab("site-tab"));
  ASSERT_NO_FATAL_FAILURE(open_tab("other-tab"));
  std::promise<shell::Status> in_place;
  shell_->intercept_requests(
      "site-tab", {site.address() + "app.js", by_name + "app.js"},
      [](const shell::SchemeRequest& request) -> std::optional<HttpResponse> {
        return no_store_response(200, "text/javascript", "document.title = 'answered " + request.url + "';");
      },
      [&in_place](shell::Status outcome) { in_place.set_value(outcome); });
  ASSERT_TRUE(in_place.get_future().get());
  const auto title_becomes = [&](const std::string& label, const std::string& wanted) {
    auto* view = shell_->view(label)->widget;
    return engine_.wait_until([&] {
      return on_toolkit_thread([view] {
               const char* title = webkit_web_view_get_title(view);
               return std::string(title != nullptr ? title : "");
             }) == wanted;
    });
  };
  const auto asked_for_the_file = [&] {
    const auto paths = site.paths();
    return std::count(paths.begin(), paths.end(), "/app.js");
  };

  ASSERT_TRUE(shell_->navigate("site-tab", site.address()));
  ASSERT_TRUE(title_becomes("site-tab", "answered " + site.address() + "app.js"));
  ASSERT_TRUE(shell_->navigate("other-tab", site.address()));
  EXPECT_TRUE(engine_.wait_until([&] { return asked_for_the_file() == 1; })) << "the other view's file was not fetched";
  // Another site: the page moves to another web process.
  ASSERT_TRUE(shell_->navigate("site-tab", by_name));
  EXPECT_TRUE(title_becomes("site-tab", "answered " + by_name + "app.js"));
  EXPECT_EQ(asked_for_the_file(), 1) << "the asking view's file went to the network";
}

// A page that opens a window once a request it awaited has answered, long
// after any click: the program's own page has the window handed to the
// program, while a website without a click opens nothing.
TEST_F(WebKitShellTest, TheProgramsOwnPagesOpenWindowsAfterAnAwaitedRequestAndWebsitesNeedAClick) {
  // Past the time within which the engine still counts a click as the cause.
  const std::string page = R"html(<title>Opener</title><script>
    fetch("/elvast/api/answer").then((r) => r.text()).then(() => setTimeout(() => {
      window.open("/opened", "_blank");
      document.title = "asked";
    }, 1500));
  </script>)html";
  shell_->register_scheme("memory", [page](const std::string&, shell::SchemeRequest, shell::SchemeResponder respond) {
    std::thread([page, respond] { respond(no_store_response(200, "text/html; charset=utf-8", page)); }).detach();
  });
  Website site(page);
  open_main({800, 600});
  auto opened = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  const auto open_tab = [&](const std::string& label, const std::string& url) {
    shell::WebViewSettings tab;
    tab.url = url;
    tab.bounds = {{0, 0}, {800, 600}};
    if (label.starts_with("site-")) tab.data_directory = folder_.path() / "site-data";
    tab.on_new_window = [opened, label](const std::string& address) {
      std::lock_guard lock(opened->first);
      opened->second.push_back(label + " " + address);
    };
    ASSERT_TRUE(shell_->create_webview("main", label, tab));
  };
  // Read from the view, not the page: a script sent while the page still
  // loads is lost with the document it ran in.
  const auto asked = [&](const std::string& label) {
    auto* view = shell_->view(label)->widget;
    return engine_.wait_until([&] {
      return on_toolkit_thread([view] {
               const char* title = webkit_web_view_get_title(view);
               return std::string(title != nullptr ? title : "");
             }) == "asked";
    });
  };
  const auto windows_opened = [&] {
    std::lock_guard lock(opened->first);
    return opened->second;
  };
  ASSERT_NO_FATAL_FAILURE(open_tab("memory-tab-1", shell_->origin_of("memory") + "/index.html"));
  ASSERT_TRUE(asked("memory-tab-1"));
  EXPECT_TRUE(engine_.wait_until([&] { return !windows_opened().empty(); }));
  EXPECT_EQ(windows_opened(), std::vector<std::string>{"memory-tab-1 " + shell_->origin_of("memory") + "/opened"});

  ASSERT_NO_FATAL_FAILURE(open_tab("site-tab-2", site.address()));
  ASSERT_TRUE(asked("site-tab-2"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(windows_opened().size(), 1u) << "a website opened a window with no click";
}

}  // namespace
}  // namespace elvast::webkit

// A window on the screen has its views drawn at once, and the engine holds the
// toolkit's thread, which also answers the pages' requests, until the view's
// page has painted: a window comes on the screen only once a page of it has
// loaded, or after a few seconds when none does.
// Patient enough that only a loaded page shows a window, however busy the computer.
class WebKitShellHeldWindowTest : public WebKitShellTest {
 protected:
  WebKitShellHeldWindowTest() { first_page_patience_ = kPatience; }
};

// The answers a scheme was asked for and has not given yet; shared with the
// handler, which the shell may still call after a test's body.
struct HeldAnswers {
  std::mutex mutex;
  std::vector<shell::SchemeResponder> responders;

  std::size_t count() {
    std::lock_guard lock(mutex);
    return responders.size();
  }
  void answer(std::size_t index, const std::string& html) {
    std::lock_guard lock(mutex);
    responders.at(index)(no_store_response(200, "text/html; charset=utf-8", html));
  }
};

std::shared_ptr<HeldAnswers> hold_answers(WebKitShell& shell) {
  auto held = std::make_shared<HeldAnswers>();
  shell.register_scheme(std::string(shell::kAppScheme), [held](const std::string&, shell::SchemeRequest,
                                                               shell::SchemeResponder respond) {
    std::lock_guard lock(held->mutex);
    held->responders.push_back(std::move(respond));
  });
  return held;
}

TEST_F(WebKitShellHeldWindowTest, ANewWindowComesOnTheScreenOnceItsFirstPageHasLoaded) {
  auto held = hold_answers(*shell_);
  open_main({640, 480});
  shell::WebViewSettings page;
  page.url = shell_->page_url("index.html");
  page.bounds = {{0, 0}, {640, 480}};
  ASSERT_TRUE(shell_->create_webview("main", "shell", page));
  ASSERT_TRUE(engine_.wait_until([&] { return held->count() == 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(shell_->native_window("main"), 0u) << "the window came on the screen before its page was answered";
  held->answer(0, "<title>Shell</title>");
  EXPECT_TRUE(engine_.wait_until([&] { return shell_->native_window("main") != 0; }));
}

TEST_F(WebKitShellTest, AWindowWhosePageNeverLoadsComesOnTheScreenAfterAWhile) {
  auto never_answered = hold_answers(*shell_);
  open_main({320, 240});
  shell::WebViewSettings never;
  never.url = shell_->page_url("never.html");
  never.bounds = {{0, 0}, {320, 240}};
  ASSERT_TRUE(shell_->create_webview("main", "shell", never));
  EXPECT_TRUE(engine_.wait_until([&] { return shell_->native_window("main") != 0; }));
}

}  // namespace
}  // namespace elvast::webkit
