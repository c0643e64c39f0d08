#pragma once
// The native open dialog (files or a folder).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace tovalin::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any file
};

struct OpenDialogOptions {
  bool multiple = false;
  bool directory = false;
  std::vector<DialogFilter> filters;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
};

// Reads the dialog arguments the page sends; throws nlohmann's type errors
// for mistyped fields (the bridge answers those as argument errors).
OpenDialogOptions parse_open_dialog_options(const nlohmann::json& args);

// A case-insensitive glob for one extension: "mp4" -> "*.[mM][pP]4".
std::string extension_glob(const std::string& extension);

// Shows the dialog without blocking the main loop; `done` receives null
// (cancelled), one path, or an array of paths when `multiple` is set.
void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options,
                      std::function<void(nlohmann::json)> done);

}  // namespace tovalin::shell
