#pragma once
// Media listing in natural order and collision-free output naming. Both only
// read the file system.

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "engine/base/error.hpp"

namespace tovalin::app {

// The media files directly inside a folder, in natural order, as text.
AppResult<std::vector<std::string>> scan_media_directory(const std::filesystem::path& dir);
// The same files as paths with their names' own bytes (for a caller that
// must hand them back to the file system, such as the command-line program).
AppResult<std::vector<std::filesystem::path>> scan_media_paths(const std::filesystem::path& dir);

// True if a file name's extension is one of the media extensions.
bool has_media_extension(std::string_view name);

// Natural order of two paths by their last components.
std::weak_ordering natural_path_cmp(const std::filesystem::path& a, const std::filesystem::path& b);

// A name cut into maximal runs of ASCII digits and of other characters.
std::vector<std::string> natural_chunks(std::string_view name);

// The output proposed for a source when the user names none: the chosen
// folder (or the source's own folder, "." for a bare name) joined with the
// source's stem (its name without the last extension; a leading dot is part of
// the stem) and the suffix ("_parts", "_merged"). The separator follows the
// source path's style. The window and the command-line program both propose
// outputs by this rule.
std::string default_output_path(std::string_view source, const std::optional<std::string>& folder,
                                std::string_view suffix);

// The proposed path if nothing exists there, otherwise the first free
// variant with "_001" ... "_999" appended to its last component.
Result<std::filesystem::path> next_available_output(const std::filesystem::path& proposed);

}  // namespace tovalin::app
