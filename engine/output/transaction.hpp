#pragma once
// Staged outputs: every operation writes into a hidden staging folder next to
// the requested output and publishes it with one rename, or leaves nothing.
// Also the stream signature compared by the fast merge and the one-line JSON
// summary of a successful operation (the engine itself prints nothing).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/error.hpp"

namespace tovalin::engine {

// The path without trailing "/" (the root stays "/").
std::filesystem::path without_trailing_separators(const std::filesystem::path& output);

struct StreamInfo;

class OutputTransaction {
 public:
  // Opens a transaction for the output folder `output`, which must not exist:
  // creates its parent folders and the hidden staging folder beside it.
  // Trailing separators of `output` are ignored ("out/" is the folder "out").
  static Result<OutputTransaction> create(const std::filesystem::path& output);

  OutputTransaction(OutputTransaction&& other) noexcept;
  OutputTransaction& operator=(OutputTransaction&&) = delete;
  OutputTransaction(const OutputTransaction&) = delete;
  OutputTransaction& operator=(const OutputTransaction&) = delete;
  // Removes the staging folder and everything in it unless committed.
  ~OutputTransaction();

  const std::filesystem::path& final_path() const { return final_path_; }
  const std::filesystem::path& staging_path() const { return staging_path_; }

  // Publishes the staging folder as the output folder with one rename and
  // returns the published path. Consumes the transaction: whether it succeeds
  // or fails, the staging folder no longer exists afterwards.
  Result<std::filesystem::path> commit() &&;

 private:
  OutputTransaction(std::filesystem::path final_path, std::filesystem::path staging_path)
      : final_path_(std::move(final_path)), staging_path_(std::move(staging_path)) {}
  void discard() noexcept;

  std::filesystem::path final_path_;
  std::filesystem::path staging_path_;
  bool committed_ = false;
};

// The hidden staging folder name: ".tovalin-PID-NANOS.tmp".
std::string staging_name(std::uint64_t pid, unsigned __int128 nanos_since_epoch);

// The one-line compact JSON summary, keys sorted:
// {"attempts":N,"files":N,"output":"...","status":"ok","task":"..."}
std::string task_result_line(std::string_view task, const std::filesystem::path& output, std::uint64_t files,
                             std::optional<std::uint64_t> attempts = std::nullopt);

}  // namespace tovalin::engine
