/*
 * Shows a GTK native open dialog built from the page's arguments and returns the chosen paths as
 * JSON. parse_open_dialog_options reads the arguments, and show_open_dialog configures the
 * chooser. It then allocates a DialogRun holding the dialog, the multiple flag and the callback.
 * on_response frees that record, releases the dialog and calls done with null, one path or an
 * array.
 */
#include "shell/dialog.hpp"

#include <cctype>
#include <memory>

namespace tovalin::shell {

using Json = nlohmann::json;

OpenDialogOptions parse_open_dialog_options(const Json& args) {
  OpenDialogOptions options;
  // An absent or null field keeps its default, while a field of the wrong type throws from get.
  if (auto it = args.find("multiple"); it != args.end() && !it->is_null()) options.multiple = it->get<bool>();
  if (auto it = args.find("directory"); it != args.end() && !it->is_null()) options.directory = it->get<bool>();
  if (auto it = args.find("title"); it != args.end() && !it->is_null()) options.title = it->get<std::string>();
  if (auto it = args.find("defaultPath"); it != args.end() && !it->is_null())
    options.default_path = it->get<std::string>();
  if (auto it = args.find("filters"); it != args.end() && !it->is_null()) {
    for (const auto& f : it->get<std::vector<Json>>()) {
      DialogFilter filter;
      // at throws when a filter lacks name or extensions, which fails the whole call.
      filter.name = f.at("name").get<std::string>();
      filter.extensions = f.at("extensions").get<std::vector<std::string>>();
      options.filters.push_back(std::move(filter));
    }
  }
  return options;
}

// Example: "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]", and "m*v" gives "*.[mM][vV]" because the star
// is dropped.
std::string extension_glob(const std::string& extension) {
  // A lone "*" matches every file, so it gets no "*." prefix.
  if (extension == "*") return "*";
  std::string glob = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      glob += '[';
      glob += static_cast<char>(std::tolower(c));
      glob += static_cast<char>(std::toupper(c));
      glob += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // Glob syntax inside an extension would widen the filter; drop it.
      continue;
    } else {
      glob += static_cast<char>(c);
    }
  }
  return glob;
}

namespace {

struct DialogRun {
  GtkFileChooserNative* dialog;
  bool multiple;
  std::function<void(Json)> done;
};

std::string filename_to_utf8(const char* filename) {
  // Paths are bytes on Linux; the page needs UTF-8.
  char* utf8 = g_filename_to_utf8(filename, -1, nullptr, nullptr, nullptr);
  // When the bytes are not convertible, the display name still yields a readable string, so a path
  // is never lost.
  if (!utf8) utf8 = g_filename_display_name(filename);
  std::string out = utf8;
  g_free(utf8);
  return out;
}

void on_response(GtkNativeDialog*, gint response, gpointer data) {
  // Takes ownership of the record allocated in show_open_dialog, so it is freed once done returns.
  std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(run->dialog));
    Json paths = Json::array();
    for (GSList* l = files; l; l = l->next) {
      paths.push_back(filename_to_utf8(static_cast<const char*>(l->data)));
    }
    g_slist_free_full(files, g_free);
    // With multiple set, the result is an array, possibly empty. Otherwise it is the first path,
    // or null when none came back.
    if (run->multiple) {
      result = paths;
    } else if (!paths.empty()) {
      result = paths.front();
    }
  }
  // The dialog is released before done runs, since only the copied paths are needed from here.
  g_object_unref(run->dialog);
  run->done(std::move(result));
}

}  // namespace

void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, std::function<void(Json)> done) {
  GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // Without a title from the page, the title follows the mode.
  const char* title = options.title ? options.title->c_str() : (options.directory ? "Open Folder" : "Open File");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
  // Restricting to local files lets gtk_file_chooser_get_filenames return plain paths.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  // Folder selection ignores filters, so they are added only when picking files.
  if (!options.directory) {
    for (const auto& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_glob(ext).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // takes the floating reference
    }
  }
  if (options.default_path) {
    // The UTF-8 path from the page is converted to the filename encoding. If conversion fails, the
    // default is skipped.
    char* local = g_filename_from_utf8(options.default_path->c_str(), -1, nullptr, nullptr, nullptr);
    if (local) {
      // An existing folder becomes the starting folder, and any other path is preselected as a
      // file name.
      if (g_file_test(local, G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), local);
      } else {
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), local);
      }
      g_free(local);
    }
  }
  // From here on_response owns run, and the dialog reference moves with it.
  auto* run = new DialogRun{dialog, options.multiple, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), run);
  // Returns at once. The result arrives later through the response signal.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tovalin::shell
