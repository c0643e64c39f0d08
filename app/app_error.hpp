#pragma once
// The error record that crosses the command boundary (for every command,
// probing included): a code, a Simplified Chinese message and suggestion from
// the message catalogue (app/messages.hpp), and a technical detail.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "engine/base/error.hpp"

namespace tovalin::app {

struct AppError {
  std::string code;
  std::string message;
  std::string suggestion;
  std::string detail;
  // Structured facts for the interface (null when there are none), such as
  // the input and the parameters of a MERGE_INCOMPATIBLE refusal; the
  // message's placeholders are filled from them.
  nlohmann::ordered_json details;
  // Which of the code's variant texts the record carries ("sourceChanged",
  // "general", ...; empty for the code's main texts), so that the interface
  // shows the same advice in its own language. Written as "variant" only
  // when set.
  std::string variant;

  // A request the service refuses itself, with the catalogue's texts for the
  // code (or for one of its variants): empty detail; logs request_rejected.
  static AppError invalid(std::string_view code, std::string_view variant = {});
  // An engine or system failure, classified by its code (FFmpeg's own
  // messages decide only for errors without one); logs operation_failed (or
  // operation_cancelled for a cancellation).
  static AppError from_error(const Error& error);
  // A failure of engine discovery or probing in the probe command: the same
  // rules, except that a failure no code explains counts as an unreadable
  // input; logs media_probe_failed.
  static AppError from_probe(const Error& error);
  // A probe job that itself failed (the pool ended it or it threw); logs
  // media_probe_join_failed.
  static AppError probe_job_failed(std::string detail);

  // Sets the details and fills the message's placeholders from them.
  [[nodiscard]] AppError with_details(nlohmann::ordered_json facts) &&;

  // The four texts, and "details" when there are any.
  nlohmann::ordered_json to_json() const;
  bool operator==(const AppError&) const = default;
};

// A value or an AppError.
template <class T>
class [[nodiscard]] AppResult {
 public:
  AppResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  AppResult(AppError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  AppError& error() { return std::get<1>(v_); }
  const AppError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, AppError> v_;
};

// The coded refusals, each with its fixed texts.
namespace errors {
AppError output_directory_missing();
AppError task_busy();
AppError plan_expired();
AppError plan_source_changed();
AppError invalid_processing_mode();
AppError merge_requires_two_files();
AppError mixed_media_types();
AppError split_size_too_small();
AppError source_below_size_limit();
AppError invalid_split_duration();
AppError split_duration_too_long();
AppError no_silence_found();
AppError no_chapters();
AppError silence_fast_video_unsupported();
AppError not_a_directory();
// A fast merge refused before it starts; `comparison` is a MergeComparison's JSON.
AppError merge_incompatible(const nlohmann::ordered_json& comparison, std::string detail);
}  // namespace errors

}  // namespace tovalin::app
