#include "shell/instance.hpp"

#include "app/config.hpp"
#include "app/log_format.hpp"
#include "app/logging.hpp"

namespace tovalin::shell {
namespace {

std::string gfile_path(GFile* file) {
  std::string out;
  if (char* path = g_file_get_path(file)) {
    out = path;
    g_free(path);
  }
  return out;
}

}  // namespace

std::vector<std::string> local_paths(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    // Resolves a relative path against the current folder and accepts URIs.
    GFile* file = g_file_new_for_commandline_arg(a.c_str());
    std::string path = gfile_path(file);
    g_object_unref(file);
    if (!path.empty()) out.push_back(std::move(path));
  }
  return out;
}

void OpenedFiles::arrive(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  if (page_listening_ && emit_) {
    emit_(kOpenFilesEvent, {{"paths", paths}});
    return;
  }
  pending_.insert(pending_.end(), paths.begin(), paths.end());
}

nlohmann::json OpenedFiles::take() {
  page_listening_ = true;
  nlohmann::json answer = pending_;
  pending_.clear();
  return answer;
}

SingleInstance::SingleInstance(bool unique, OpenFn on_open, ActivateFn on_activate)
    : on_open_(std::move(on_open)), on_activate_(std::move(on_activate)) {
  int flags = G_APPLICATION_HANDLES_OPEN;
  if (!unique) flags |= G_APPLICATION_NON_UNIQUE;
  app_ = gtk_application_new(std::string(app::config::kIdentifier).c_str(), static_cast<GApplicationFlags>(flags));
  g_signal_connect(app_, "open", G_CALLBACK(on_open_signal), this);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate_signal), this);
  GError* error = nullptr;
  // Without a session bus GApplication carries on as a process of its own.
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    app::log_warn(app::kAppTarget, "event=single_instance_unavailable detail=" +
                                       app::debug_quoted(error ? error->message : "unknown"));
    g_clear_error(&error);
    return;
  }
  remote_ = g_application_get_is_remote(G_APPLICATION(app_));
}

// The application object stays registered until the process ends: GLib
// unregisters from the bus only inside g_application_run(), and finalizing a
// registered object would only warn about that.
SingleInstance::~SingleInstance() = default;

bool SingleInstance::hand_over(const std::vector<std::string>& paths) {
  if (!remote_) return false;
  if (paths.empty()) {
    g_application_activate(G_APPLICATION(app_));
  } else {
    std::vector<GFile*> files;
    for (const auto& p : paths) files.push_back(g_file_new_for_path(p.c_str()));
    g_application_open(G_APPLICATION(app_), files.data(), static_cast<gint>(files.size()), "");
    for (GFile* f : files) g_object_unref(f);
  }
  // The message goes out asynchronously: send it before this process ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_))) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  return true;
}

void SingleInstance::on_open_signal(GApplication*, GFile** files, gint count, gchar*, gpointer self) {
  std::vector<std::string> paths;
  for (gint i = 0; i < count; ++i) {
    std::string path = gfile_path(files[i]);
    if (!path.empty()) paths.push_back(std::move(path));
  }
  auto* instance = static_cast<SingleInstance*>(self);
  if (instance->on_open_) instance->on_open_(paths);
}

void SingleInstance::on_activate_signal(GApplication*, gpointer self) {
  auto* instance = static_cast<SingleInstance*>(self);
  if (instance->on_activate_) instance->on_activate_();
}

}  // namespace tovalin::shell
