#pragma once
// The one window ("main"): title "Tovalin", 1040 x 720, at least 760 x 560,
// holding the web view that shows the interface.

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace tovalin::shell {

inline constexpr int kWindowWidth = 1040;
inline constexpr int kWindowHeight = 720;
inline constexpr int kWindowMinWidth = 760;
inline constexpr int kWindowMinHeight = 560;

struct ViewSetup {
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* manager = nullptr;
  std::string start_uri;
  bool automated = false;   // made for a WebDriver session
  bool developer = false;   // web inspector on (development server only)
  // Whether the view may navigate to an address (the application's own pages).
  std::function<bool(const std::string& uri)> allow_navigation;
};

// Whether the web process sandbox can run here: it needs bubblewrap and
// unprivileged user namespaces, so a trial run of bubblewrap decides. It
// starts a process and waits for it; any thread may call it.
bool sandbox_supported();

// The web context: the interface's URI scheme, the web process sandbox when
// `sandbox` (see sandbox_supported), and automation when asked for.
WebKitWebContext* create_web_context(bool automation, bool sandbox);

// Creates the window with its view, shows it and starts loading the page.
// Returns the view; the window is its toplevel.
WebKitWebView* create_main_window(const ViewSetup& setup);

}  // namespace tovalin::shell
