/*
 * Builds the WebKitGTK web context and the single main window, and limits what the view may do.
 * create_web_context comes first: it makes an ephemeral context with the asset scheme registered
 * and, when asked, the web process sandbox and automation. create_main_window then makes a view on
 * that context, connects the policy, context-menu and close signals with the caller's ViewSetup as
 * their data, and puts the view in a sized toplevel window. sandbox_supported is a probe whose
 * answer the caller passes as the sandbox flag.
 */
#include "shell/window.hpp"

#include "app/log_format.hpp"
#include "app/logging.hpp"

#include <cstdlib>

#include "shell/assets.hpp"
#include "shell/bridge.hpp"

namespace tovalin::shell {
namespace {

// Returning TRUE tells WebKit the decision was made here. FALSE, for other decision types such as
// responses, leaves WebKit's default handling in place. Requests for new windows are always
// ignored.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto* setup = static_cast<const ViewSetup*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      std::string uri = webkit_uri_request_get_uri(request);
      // setup->allow_navigation must be set; an empty std::function would throw
      // std::bad_function_call here.
      if (uri == "about:blank" || setup->allow_navigation(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        // Links to other sites open nowhere: the window only ever shows the
        // application's own page.
        app::log_warn(kShellTarget, "event=navigation_refused uri=" + app::debug_quoted(uri));
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// Handles the page's own request to close by destroying the toplevel that holds the view. The
// GTK_IS_WINDOW test skips a view that has not been placed in a window.
void on_view_close(WebKitWebView* view, gpointer) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(toplevel)) gtk_widget_destroy(toplevel);
}

// Returning TRUE marks the menu as handled, so none appears. In developer mode FALSE lets WebKit
// show its default menu.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  // No browser menu (reload, back, inspect) in the product.
  return !static_cast<const ViewSetup*>(data)->developer;
}

}  // namespace

// Tries bubblewrap for real rather than guessing: it binds / read-only, requests new user and PID
// namespaces and runs /bin/true. The answer is true only if that run started and exited with
// status 0; a missing /usr/bin/bwrap answers false without spawning.
bool sandbox_supported() {
  if (!g_file_test("/usr/bin/bwrap", G_FILE_TEST_IS_EXECUTABLE)) return false;
  const char* argv[] = {"/usr/bin/bwrap", "--ro-bind", "/", "/", "--unshare-user-try", "--unshare-pid",
                        "--", "/bin/true", nullptr};
  gint status = 1;
  // No working directory or environment is passed, so the child inherits the caller's; its output
  // is discarded.
  gboolean ran = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, nullptr, nullptr, &status, nullptr);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

WebKitWebContext* create_web_context(bool automation, bool sandbox) {
  // The ephemeral data manager keeps cookies, storage and cache in memory only, so nothing
  // persists between runs. The context takes its own reference, which is why ours is dropped right
  // away.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  if (sandbox) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  } else {
    app::log_warn(kShellTarget, "event=web_sandbox_unavailable");
  }
  // The document-viewer model keeps WebKit's caching to a minimum.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(context);
  if (automation) webkit_web_context_set_automation_allowed(context, TRUE);
  return context;
}

WebKitWebView* create_main_window(const ViewSetup& setup) {
  // The setup outlives the view: it is kept by the caller for the program's life.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup.context,
                                            "user-content-manager", setup.manager,
                                            "is-controlled-by-automation", setup.automated, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, setup.developer);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  // The setup's address is the data for both handlers, which is why it must outlive the view.
  // const_cast only fits the gpointer parameter; the handlers read it as const.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), const_cast<ViewSetup*>(&setup));
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), const_cast<ViewSetup*>(&setup));
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), "Tovalin");
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  GdkGeometry hints{};
  hints.min_width = kWindowMinWidth;
  hints.min_height = kWindowMinHeight;
  // The minimum-size hint keeps the user from shrinking the window below 760 x 560.
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, setup.start_uri.c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return view;
}

}  // namespace tovalin::shell
