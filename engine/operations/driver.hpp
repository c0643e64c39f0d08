#pragma once
// The staged-operation driver: the sequence every split and the merge share
// once their inputs are probed and the request is checked. It opens the
// output transaction, lets the operation write into the staging folder, lists
// what was written, reports the validating phase, lets the operation validate
// the files, and publishes them with one rename. Anything that fails, and a
// cancellation noticed before publishing, leaves nothing behind.
//
// The engine writes nothing on standard output: the driver returns what it
// published.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/error.hpp"
#include "engine/operations/streams.hpp"
#include "engine/probe/discovery.hpp"

namespace tovalin::engine {

struct StagedOperation {
  // "split-time", "split-size", "split-silence" or "merge".
  std::string task;
  // The requested output folder; it must not exist yet.
  std::filesystem::path output;
  // Runs FFmpeg (as often as the operation needs) writing into the staging
  // folder. Returns the number of attempts when the operation retries.
  std::function<Result<std::optional<std::uint64_t>>(const std::filesystem::path& staging)> stage;
  // Checks the staged media files (sorted by name) before they are published
  // and reports what the checks measured.
  std::function<Result<ValidationReport>(const std::filesystem::path& staging,
                                         const std::vector<std::filesystem::path>& files)>
      validate;
};

// What an operation published.
struct StagedOutputs {
  std::string task;
  std::filesystem::path folder;              // the published output folder
  std::vector<std::filesystem::path> files;  // the media files inside it, sorted by name
  std::optional<std::uint64_t> attempts;     // the attempt that succeeded, for retrying operations
  std::vector<DroppedStream> dropped;        // input streams the outputs could not keep
  std::optional<ValidationReport> validation;  // what the outputs' checks measured
};

// Runs the staged steps for the engine's task. The engine's control (when
// attached) hears EnginePhase::Validating before the validation and its
// cancellation flag is checked once more before publishing ("task
// cancelled").
Result<StagedOutputs> run_staged(const Engine& engine, const StagedOperation& operation);

}  // namespace tovalin::engine
