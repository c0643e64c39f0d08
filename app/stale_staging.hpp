#pragma once
// Staging folders left behind by a Tovalin that was killed mid-task.
//
// An operation writes into a hidden ".tovalin-PID-NANOS.tmp" folder beside its
// output and removes it itself on every path it controls; only a killed
// process leaves one. Tovalin remembers the folders in which its tasks wrote
// outputs (a short list in the configuration folder) and, at the next start,
// removes there the staging folders of its own name shape whose process no
// longer exists. Nothing else is touched: not a file, not a link, not a
// folder of a process that is still running.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tovalin::app::staging {

// The list's file name in the configuration folder.
inline constexpr std::string_view kFoldersFile = "output-folders.json";
// How many folders the list keeps (most recent first).
inline constexpr size_t kMaxFolders = 32;

// The process id in a staging folder name, or nothing for any other name.
std::optional<std::uint64_t> staging_pid(std::string_view name);

// Adds the folder that receives an output (the output's parent) to the list.
void remember_output_folder(const std::optional<std::filesystem::path>& config_dir,
                            const std::filesystem::path& output);

// The remembered folders, plus the default output folder of the settings.
std::vector<std::filesystem::path> known_output_folders(const std::optional<std::filesystem::path>& config_dir);

// Removes the stale staging folders in `folders`; returns how many went.
size_t remove_stale(const std::vector<std::filesystem::path>& folders);

}  // namespace tovalin::app::staging
