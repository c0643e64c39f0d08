// The floor for the window's start-up and memory: the same WebKitGTK, in a
// GTK window of the same size, with a web context made the same way (the
// sandbox on where the system supports it, an ephemeral data manager), loading
// a one-line HTML page. The page reports its first drawn frame the way the
// interface does (requestAnimationFrame, then a posted message); the program
// prints, in milliseconds from its process start, when GTK was ready, when
// the view was made, when navigation started and when the frame was reported:
//   minimal_window first_paint_ms=... gtk_ready_ms=... view_ms=... navigation_ms=...
// then stays open until it is killed (for the memory reading).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "shell/startup_clock.hpp"

namespace {

using tovalin::shell::startup::ms_since;
using tovalin::shell::startup::ProcessStart;

ProcessStart g_start;
double g_gtk_ready = 0, g_view = 0, g_navigation = 0;

constexpr const char* kPage =
    "<!doctype html><html><body><p>Tovalin</p><script>requestAnimationFrame(() => {"
    " const c = new MessageChannel(); c.port1.onmessage = () => webkit.messageHandlers.painted.postMessage('');"
    " c.port2.postMessage(null); });</script></body></html>";

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::printf("minimal_window first_paint_ms=%.1f gtk_ready_ms=%.1f view_ms=%.1f navigation_ms=%.1f\n",
              ms_since(g_start), g_gtk_ready, g_view, g_navigation);
  std::fflush(stdout);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED && g_navigation == 0) g_navigation = ms_since(g_start);
}

}  // namespace

int main(int argc, char** argv) {
  auto start = tovalin::shell::startup::this_process_start();
  if (!start) return 1;
  g_start = *start;
  gtk_init(&argc, &argv);
  g_gtk_ready = ms_since(g_start);

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  if (g_file_test("/usr/bin/bwrap", G_FILE_TEST_IS_EXECUTABLE)) webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-received::painted", G_CALLBACK(on_painted), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, "painted");
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
  g_view = ms_since(g_start);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1040, 720);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
