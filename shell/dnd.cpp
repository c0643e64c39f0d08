#include "shell/dnd.hpp"

#include <sstream>

namespace tovalin::shell {

using Json = nlohmann::json;

namespace {

Json position(int x, int y) { return {{"x", x}, {"y", y}}; }

bool has_uri_list(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next) {
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(const std::string& uri_list) {
  std::vector<std::string> paths;
  std::istringstream lines(uri_list);
  std::string line;
  while (std::getline(lines, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    char* filename = g_filename_from_uri(line.c_str(), nullptr, nullptr);
    if (!filename) continue;
    char* utf8 = g_filename_to_utf8(filename, -1, nullptr, nullptr, nullptr);
    if (!utf8) utf8 = g_filename_display_name(filename);
    paths.emplace_back(utf8);
    g_free(utf8);
    g_free(filename);
  }
  return paths;
}

DropWatcher::DropWatcher(WebKitWebView* view, EmitFn emit)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), emit_(std::move(emit)) {
  // Handlers connected with g_signal_connect run before the class handlers
  // (WebKit's), and returning FALSE lets WebKit go on with its own work.
  handlers_.push_back(g_signal_connect(view_, "drag-motion", G_CALLBACK(on_motion), this));
  handlers_.push_back(g_signal_connect(view_, "drag-leave", G_CALLBACK(on_leave), this));
  handlers_.push_back(g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drop), this));
  handlers_.push_back(g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_data), this));
}

DropWatcher::~DropWatcher() {
  if (leave_source_) g_source_remove(leave_source_);
  for (gulong id : handlers_) {
    if (g_signal_handler_is_connected(view_, id)) g_signal_handler_disconnect(view_, id);
  }
  g_object_unref(view_);
}

void DropWatcher::reset() {
  context_ = nullptr;
  entered_ = false;
  dropped_ = false;
  paths_.clear();
}

gboolean DropWatcher::on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                                gpointer data) {
  auto* self = static_cast<DropWatcher*>(data);
  // Drags that start inside the page (reordering, selections) are the page's.
  if (gtk_drag_get_source_widget(context) != nullptr || !has_uri_list(context)) return FALSE;
  if (self->leave_source_) {
    // A leave followed by motion of the same drag: it came back in time.
    g_source_remove(self->leave_source_);
    self->leave_source_ = 0;
  }
  if (self->context_ != context) {
    self->reset();
    self->context_ = context;
    self->x_ = x;
    self->y_ = y;
    // WebKit asks for the drag's data on its first motion; the uri-list
    // answer reaches on_data, which sends drag-enter with the paths.
    return FALSE;
  }
  if (self->entered_ && (x != self->x_ || y != self->y_)) {
    self->x_ = x;
    self->y_ = y;
    self->emit_("tovalin://drag-over", {{"position", position(x, y)}});
  }
  return FALSE;
}

void DropWatcher::on_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                          guint, gpointer data) {
  auto* self = static_cast<DropWatcher*>(data);
  if (context != self->context_) return;
  if (gtk_selection_data_get_target(selection) != gdk_atom_intern_static_string("text/uri-list")) return;
  if (self->entered_) return;
  gint length = 0;
  const guchar* raw = gtk_selection_data_get_data_with_length(selection, &length);
  if (!raw || length <= 0) return;
  self->paths_ = paths_from_uri_list(std::string(reinterpret_cast<const char*>(raw), static_cast<size_t>(length)));
  if (self->paths_.empty()) return;
  self->entered_ = true;
  self->emit_("tovalin://drag-enter", {{"paths", self->paths_}, {"position", position(self->x_, self->y_)}});
  if (self->dropped_) {
    // The drop came before the data: finish it now.
    self->emit_("tovalin://drag-drop", {{"paths", self->paths_}, {"position", position(self->x_, self->y_)}});
    self->reset();
  }
}

void DropWatcher::on_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* self = static_cast<DropWatcher*>(data);
  if (context != self->context_) return;
  // GTK sends drag-leave right before drag-drop; decide once the main loop
  // is idle whether this was a real leave.
  if (!self->leave_source_) self->leave_source_ = g_idle_add(on_leave_idle, self);
}

gboolean DropWatcher::on_leave_idle(gpointer data) {
  auto* self = static_cast<DropWatcher*>(data);
  self->leave_source_ = 0;
  if (self->dropped_) return G_SOURCE_REMOVE;
  if (self->entered_) self->emit_("tovalin://drag-leave", Json::object());
  self->reset();
  return G_SOURCE_REMOVE;
}

gboolean DropWatcher::on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto* self = static_cast<DropWatcher*>(data);
  if (context != self->context_) return FALSE;
  if (self->leave_source_) {
    g_source_remove(self->leave_source_);
    self->leave_source_ = 0;
  }
  self->x_ = x;
  self->y_ = y;
  self->dropped_ = true;
  if (self->entered_) {
    self->emit_("tovalin://drag-drop", {{"paths", self->paths_}, {"position", position(x, y)}});
    self->reset();
  }
  return FALSE;
}

}  // namespace tovalin::shell
