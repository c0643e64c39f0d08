/*
 * Turns failures into AppError records that carry a code plus the catalogue's Chinese message and
 * suggestion. Engine and system errors go through classify, which tries the error's own code
 * first, then the OS error number, then FFmpeg's output phrases, and finally a fallback that the
 * caller picks. record then looks the texts up by code and variant. Refusals the service makes
 * itself skip classify and go through invalid with a known code. with_details attaches structured
 * facts and refills the message's placeholders from them, so it runs after record has chosen the
 * texts; each of the four factories logs one event.
 */
#include "app/app_error.hpp"

#include <cerrno>

#include "app/log_format.hpp"
#include "app/logging.hpp"
#include "app/merge_texts.hpp"
#include "app/messages.hpp"
#include "app/text.hpp"

namespace tovalin::app {
namespace {

// A record's code (and variant); its texts come from the catalogue.
struct Record {
  // The catalogue key, and also the code the interface receives.
  std::string_view code;
  // Empty selects the code's main texts.
  std::string_view variant = {};
};

// The records an engine or system failure can become.
constexpr Record kCancelled{"CANCELLED"};
constexpr Record kEngineUnavailable{"ENGINE_UNAVAILABLE"};
constexpr Record kInputUnreadable{"INPUT_UNREADABLE"};
constexpr Record kUnsupportedMedia{"UNSUPPORTED_MEDIA"};
constexpr Record kInputTruncated{"INPUT_TRUNCATED"};
constexpr Record kInvalidOptions{"INVALID_OPTIONS"};
constexpr Record kFastSplitTiming{"FAST_SPLIT_TIMING_UNSUPPORTED"};
constexpr Record kOutputFailed{"OUTPUT_FAILED"};
constexpr Record kOutputSizeExceeded{"OUTPUT_SIZE_EXCEEDED"};
constexpr Record kValidationFailed{"VALIDATION_FAILED"};
constexpr Record kMergeIncompatible{"MERGE_INCOMPATIBLE"};
constexpr Record kExactUnsupported{"EXACT_UNSUPPORTED"};
constexpr Record kProcessingFailed{"PROCESSING_FAILED"};
// The only record here with a variant; probe_job_failed is its sole user.
constexpr Record kProbeInternal{"INTERNAL_ERROR", "probe"};

// FFmpeg's own messages about the output it writes. They decide only for
// errors that carry no code of their own or that are FFmpeg's failed run.
constexpr std::string_view kFfmpegOutputPhrases[] = {
    "No space left on device", "Disk quota exceeded", "Read-only file system",
    "Could not open output file", "Error opening output",
};

// errno values for a full disk, an exceeded quota and a read-only file system; any of them makes
// classify answer OUTPUT_FAILED.
bool disk_refused(int os_error) { return os_error == ENOSPC || os_error == EDQUOT || os_error == EROFS; }

// `unexplained` is the record for a failure that neither its code nor
// FFmpeg's messages explain.
const Record& classify(const Error& error, std::string_view detail, const Record& unexplained) {
  // Every code that has a record of its own returns at once. Only ProcessFailed and Unclassified
  // fall through to the OS error, the phrases and the fallback.
  switch (error.code()) {
    case ErrorCode::Cancelled: return kCancelled;
    case ErrorCode::EngineUnavailable: return kEngineUnavailable;
    case ErrorCode::InputUnreadable: return kInputUnreadable;
    case ErrorCode::InputInvalid: return kUnsupportedMedia;
    case ErrorCode::InputTruncated: return kInputTruncated;
    case ErrorCode::InvalidOptions: return kInvalidOptions;
    case ErrorCode::FastSplitTiming: return kFastSplitTiming;
    case ErrorCode::OutputFailed: return kOutputFailed;
    case ErrorCode::OutputSizeExceeded: return kOutputSizeExceeded;
    case ErrorCode::ValidationFailed: return kValidationFailed;
    case ErrorCode::MergeIncompatible: return kMergeIncompatible;
    case ErrorCode::ExactUnsupported: return kExactUnsupported;
    case ErrorCode::ProcessFailed:
    case ErrorCode::Unclassified: break;
  }
  // The OS error number is checked before the text, so a disk refusal wins even when the detail
  // carries no known phrase.
  if (disk_refused(error.os_error())) return kOutputFailed;
  // A plain substring search over the whole detail: a detail holding "Disk quota exceeded"
  // anywhere becomes OUTPUT_FAILED.
  for (std::string_view phrase : kFfmpegOutputPhrases) {
    if (detail.find(phrase) != std::string_view::npos) return kOutputFailed;
  }
  // A failed FFmpeg run with no output phrase is always PROCESSING_FAILED; only Unclassified
  // reaches `unexplained` (PROCESSING_FAILED from from_error, INPUT_UNREADABLE from from_probe).
  return error.code() == ErrorCode::ProcessFailed ? kProcessingFailed : unexplained;
}

// The record's code with the catalogue's Chinese texts. Every code the
// service sends has an entry (the catalogue tests hold it to that); a missing
// one would still answer with its code.
AppError record(std::string_view code, std::string_view variant, std::string detail) {
  // Looked up with the requested variant; an empty variant means the main texts.
  const messages::ErrorTexts* texts = messages::find_error(code, variant);
  // Without an entry, the code also serves as the message, the suggestion is empty, and details
  // and variant stay unset.
  if (!texts) return AppError{std::string(code), std::string(code), "", std::move(detail), {}, {}};
  // A message that takes placeholders is filled from the record's details;
  // until then (and for a record without them) it reads the general text.
  if (texts->zh.message.find('{') != std::string_view::npos) {
    // If the code has no "general" entry, the placeholder text is kept as it is.
    if (const auto* general = messages::find_error(code, "general")) texts = general;
  }
  // details starts as null, so to_json leaves "details" out until with_details sets it.
  return AppError{std::string(code), std::string(texts->zh.message), std::string(texts->zh.suggestion),
                  std::move(detail), {}, std::string(variant)};
}

AppError record(const Record& r, std::string detail) { return record(r.code, r.variant, std::move(detail)); }

}  // namespace

AppError AppError::invalid(std::string_view code, std::string_view variant) {
  // Only the code is logged; a refusal has no detail to add.
  log_warn(kTaskTarget, "event=request_rejected code=" + std::string(code));
  return record(code, variant, "");
}

AppError AppError::from_error(const Error& error) {
  // The text is made valid UTF-8 first, so the phrase search, the log line and the JSON all see
  // the same readable string.
  std::string detail = utf8_lossy(error.full_text());
  const Record& row = classify(error, detail, kProcessingFailed);
  // Cancellation is compared by code string and logged as a warning rather than an error.
  if (row.code == kCancelled.code) {
    log_warn(kTaskTarget, "event=operation_cancelled detail=" + debug_quoted(detail));
  } else {
    log_error(kTaskTarget,
              "event=operation_failed code=" + std::string(row.code) + " detail=" + debug_quoted(detail));
  }
  AppError e = record(row, std::move(detail));
  // details() holds JSON text. It is parsed without exceptions, and text that fails to parse is
  // dropped: the record then goes out without details and with the unfilled message.
  if (!error.details().empty()) {
    auto facts = nlohmann::ordered_json::parse(error.details(), nullptr, false);
    if (!facts.is_discarded()) return std::move(e).with_details(std::move(facts));
  }
  return e;
}

AppError AppError::from_probe(const Error& error) {
  std::string detail = utf8_lossy(error.full_text());
  // Unlike from_error, no structured details are attached here.
  const Record& row = classify(error, detail, kInputUnreadable);
  log_error(kAppTarget, "event=media_probe_failed code=" + std::string(row.code) + " detail=" + debug_quoted(detail));
  return record(row, std::move(detail));
}

AppError AppError::probe_job_failed(std::string detail) {
  // Made valid UTF-8 before it is logged and stored.
  detail = utf8_lossy(detail);
  log_error(kAppTarget, "event=media_probe_join_failed detail=" + debug_quoted(detail));
  return record(kProbeInternal, std::move(detail));
}

// Callable only on an rvalue (a temporary or std::move(e)), and it consumes the record. When
// fill_error_message gives nothing, the message that record chose is kept.
AppError AppError::with_details(nlohmann::ordered_json facts) && {
  details = std::move(facts);
  if (auto filled = fill_error_message(code, details, messages::Language::Chinese)) message = std::move(*filled);
  return std::move(*this);
}

// ordered_json keeps the keys in this order: code, message, suggestion, detail, then details and
// variant when present.
nlohmann::ordered_json AppError::to_json() const {
  nlohmann::ordered_json j;
  j["code"] = code;
  j["message"] = message;
  j["suggestion"] = suggestion;
  j["detail"] = detail;
  // Only null is left out; an empty object would still be written.
  if (!details.is_null()) j["details"] = details;
  if (!variant.empty()) j["variant"] = variant;
  return j;
}

namespace errors {
// Each refusal below goes through invalid, so each one logs request_rejected and carries an empty
// detail.
AppError output_directory_missing() { return AppError::invalid("OUTPUT_DIRECTORY_MISSING"); }
AppError task_busy() { return AppError::invalid("TASK_BUSY"); }
AppError plan_expired() { return AppError::invalid("PLAN_EXPIRED"); }
// Same code as plan_expired, but with the "sourceChanged" variant's texts.
AppError plan_source_changed() { return AppError::invalid("PLAN_EXPIRED", "sourceChanged"); }
AppError invalid_processing_mode() { return AppError::invalid("INVALID_PROCESSING_MODE"); }
AppError merge_requires_two_files() { return AppError::invalid("MERGE_REQUIRES_TWO_FILES"); }
AppError mixed_media_types() { return AppError::invalid("MIXED_MEDIA_TYPES"); }
AppError split_size_too_small() { return AppError::invalid("SPLIT_SIZE_TOO_SMALL"); }
AppError source_below_size_limit() { return AppError::invalid("SOURCE_BELOW_SIZE_LIMIT"); }
AppError invalid_split_duration() { return AppError::invalid("INVALID_SPLIT_DURATION"); }
AppError split_duration_too_long() { return AppError::invalid("SPLIT_DURATION_TOO_LONG"); }
AppError no_silence_found() { return AppError::invalid("NO_SILENCE_FOUND"); }
AppError no_chapters() { return AppError::invalid("NO_CHAPTERS"); }
AppError silence_fast_video_unsupported() { return AppError::invalid("SILENCE_FAST_VIDEO_UNSUPPORTED"); }
AppError not_a_directory() { return AppError::invalid("NOT_A_DIRECTORY"); }
// invalid logs before the detail is set, so the request_rejected line never holds this detail. The
// comparison then fills the message's placeholders.
AppError merge_incompatible(const nlohmann::ordered_json& comparison, std::string detail) {
  AppError e = AppError::invalid("MERGE_INCOMPATIBLE");
  e.detail = utf8_lossy(detail);
  return std::move(e).with_details(comparison);
}
}  // namespace errors

}  // namespace tovalin::app
