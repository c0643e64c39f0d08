#pragma once
// Drag and drop of files onto the window, with their real paths.
//
// WebKitGTK does not give the page the paths of dropped files, so the shell
// watches the view's drag signals itself (running before WebKit's own
// handlers, without stopping them) and pushes events to the page:
//   "tovalin://drag-enter" {paths, position:{x,y}}
//   "tovalin://drag-over"  {position:{x,y}}
//   "tovalin://drag-drop"  {paths, position:{x,y}}
//   "tovalin://drag-leave" {}

#include <functional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

namespace tovalin::shell {

using EmitFn = std::function<void(const std::string& event, const nlohmann::json& payload)>;

// Turns a text/uri-list into local paths; lines that are comments, empty, or
// not file: URIs are skipped.
std::vector<std::string> paths_from_uri_list(const std::string& uri_list);

class DropWatcher {
 public:
  DropWatcher(WebKitWebView* view, EmitFn emit);
  ~DropWatcher();
  DropWatcher(const DropWatcher&) = delete;
  DropWatcher& operator=(const DropWatcher&) = delete;

 private:
  static gboolean on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self);
  static void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static gboolean on_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self);
  static void on_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint, guint,
                      gpointer self);
  static gboolean on_leave_idle(gpointer self);
  void reset();

  WebKitWebView* view_;
  EmitFn emit_;
  std::vector<gulong> handlers_;
  GdkDragContext* context_ = nullptr;  // the drag being tracked (not owned)
  bool entered_ = false;               // drag-enter was sent for it
  bool dropped_ = false;
  int x_ = 0, y_ = 0;
  std::vector<std::string> paths_;
  guint leave_source_ = 0;
};

}  // namespace tovalin::shell
