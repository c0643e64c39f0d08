#pragma once
// Files named when the program starts, and one window per session.
//
// `tovalin FILE...` (and the desktop entry's %F) opens the window with those
// files: one goes to the split workspace, several to the merge list. A second
// start while a window is open hands its files to that window through
// GtkApplication on the session bus, and ends. The page takes the files with
// the shell command "plugin:open|pending" once it listens, and later ones
// arrive as the event "tovalin://open-files" {paths}.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovalin::shell {

inline constexpr const char* kOpenFilesEvent = "tovalin://open-files";
inline constexpr const char* kPendingFilesCommand = "plugin:open|pending";

// Local absolute paths for file arguments: paths (relative ones against the
// current folder) and file: URIs. Anything else (an http: URI) is skipped.
std::vector<std::string> local_paths(const std::vector<std::string>& args);

// The files waiting for the page, and the hand-over to it.
class OpenedFiles {
 public:
  using EmitFn = std::function<void(const std::string& event, const nlohmann::json& payload)>;
  explicit OpenedFiles(EmitFn emit) : emit_(std::move(emit)) {}

  // Files to open (main thread): to the page at once when it listens,
  // otherwise kept until it asks.
  void arrive(const std::vector<std::string>& paths);
  // The page asks for the files that came before it listened; from now on
  // files go to it as events. Answers an array of paths.
  nlohmann::json take();
  // A new page load: files wait again until the new page asks.
  void page_reloaded() { page_listening_ = false; }

 private:
  EmitFn emit_;
  std::vector<std::string> pending_;
  bool page_listening_ = false;
};

// The application's one instance in the session. Not unique (a process of
// its own) under automation, so that test runs never meet each other's window.
class SingleInstance {
 public:
  using OpenFn = std::function<void(const std::vector<std::string>& paths)>;
  using ActivateFn = std::function<void()>;

  SingleInstance(bool unique, OpenFn on_open, ActivateFn on_activate);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when another process has the window: the files (or, without
  // files, a request to show the window) were handed to it and this process
  // should end.
  bool hand_over(const std::vector<std::string>& paths);

 private:
  static void on_open_signal(GApplication*, GFile** files, gint count, gchar*, gpointer self);
  static void on_activate_signal(GApplication*, gpointer self);

  GtkApplication* app_ = nullptr;  // kept for the life of the process
  OpenFn on_open_;
  ActivateFn on_activate_;
  bool remote_ = false;
};

}  // namespace tovalin::shell
