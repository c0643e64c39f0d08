/*
 * Parses the interface's JSON requests into typed requests and turns them into stored
 * SplitTimePlans for splits by time, size, silence and chapters, and for merges. Each request
 * parser checks for an object, then reads fields in a fixed order and returns the first failure as
 * a short reason. Each planner checks the mode, gets the engine from AppState, probes the inputs,
 * picks a free output name with next_available_output, builds the plan with base_plan, adds cuts
 * and a prediction, and ends in save_plan, which stores and logs it. AppState also supplies the
 * plan ids, the services, the key-frame cache and the silence-analysis cache. input_fingerprint
 * ties a plan to the file version it was made for.
 */
#include "app/planning.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "app/exact_planning.hpp"
#include "app/logging.hpp"
#include "app/naming.hpp"
#include "app/text.hpp"
#include "engine/operations/chapters.hpp"
#include "engine/operations/merge_compat.hpp"
#include "engine/operations/segment.hpp"
#include "engine/output/validator.hpp"
#include "engine/timeline/prediction.hpp"

namespace tovalin::app {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// ---- request fields -------------------------------------------------------

Error missing(const char* key) { return Error(std::string("missing field `") + key + "`"); }
// Same message shape as the pause options' own reader, so every request field fails alike.
Error wrong_type(const char* key, const char* expected) {
  return Error(std::string("invalid type for `") + key + "`, expected " + expected);
}

Result<std::string> required_string(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return missing(key);
  if (!it->is_string()) return wrong_type(key, "a string");
  return it->get<std::string>();
}

// An absent mode means "fast". The text is not checked here; valid_mode rejects unknown modes at
// planning.
Result<std::string> mode_field(const Json& j) {
  auto it = j.find("mode");
  if (it == j.end()) return std::string("fast");
  if (!it->is_string()) return wrong_type("mode", "a string");
  return it->get<std::string>();
}

// A fallback of nullopt makes the field required.
Result<double> number_field(const Json& j, const char* key, std::optional<double> fallback) {
  auto it = j.find(key);
  if (it == j.end()) {
    if (fallback) return *fallback;
    return missing(key);
  }
  if (!it->is_number()) return wrong_type(key, "a number");
  return it->get<double>();
}

Result<bool> bool_field(const Json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  if (it == j.end()) return fallback;
  if (!it->is_boolean()) return wrong_type(key, "a boolean");
  return it->get<bool>();
}

// Checked first by every parser, so the field lookups run only on an object.
Result<void> require_object(const Json& j) {
  if (!j.is_object()) return Error("invalid type: expected a request object");
  return {};
}

// ---- planning helpers -----------------------------------------------------

bool valid_mode(const std::string& mode) { return mode == "fast" || mode == "compatible" || mode == "exact"; }

// The whole number at or above a quotient, saturating like a float-to-integer
// cast: not-a-number and negatives give 0, values beyond the range the maximum.
size_t ceil_count(double quotient) {
  // Examples: 2.1 gives 3; -0.5 gives -0, which is not above 0, so 0; NaN fails the comparison and
  // also gives 0.
  const double c = std::ceil(quotient);
  if (!(c > 0)) return 0;
  // The comparison is done in double, where the maximum rounds up to 2^64, so any quotient that
  // large returns the maximum instead of an out-of-range cast.
  if (c >= static_cast<double>(std::numeric_limits<size_t>::max())) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(c);
}

// `inputs` and `input` both hold the one source; the merge planner replaces `inputs` with all its
// files afterwards.
SplitTimePlan base_plan(const AppState& state, std::string_view kind, const std::string& input,
                        const fs::path& output, double duration, const std::string& mode) {
  SplitTimePlan plan;
  plan.plan_id = state.next_id();
  plan.kind = std::string(kind);
  plan.inputs = {input};
  plan.input = input;
  plan.output = path_text(output);
  plan.duration_seconds = duration;
  plan.mode = mode;
  return plan;
}

// Any kind other than "video" is treated as audio.
engine::MediaKind media_kind(const MediaFacts& media) {
  return media.kind == "video" ? engine::MediaKind::Video : engine::MediaKind::Audio;
}

// An unknown text falls back to Fast, so planners call valid_mode before this.
engine::ProcessingMode processing_mode(const std::string& mode) {
  if (mode == "exact") return engine::ProcessingMode::Exact;
  return mode == "compatible" ? engine::ProcessingMode::Compatible : engine::ProcessingMode::Fast;
}

// The key frames a stream copy of video will cut at: from the timeline cache
// when the interface already asked for them, else read now. Nothing where
// they do not matter or cannot be read (the plan then carries no prediction;
// the split itself reads the file again anyway).
std::optional<engine::KeyframeIndex> split_keyframes(const AppState& state, const engine::Engine& engine,
                                                     const std::string& input, const MediaFacts& media,
                                                     const std::string& mode, bool predict) {
  // Key frames are read only when asked for and only for a fast-mode video, the one case where a
  // stream copy cuts at key frames.
  if (!predict || processing_mode(mode) != engine::ProcessingMode::Fast ||
      media_kind(media) != engine::MediaKind::Video) {
    return std::nullopt;
  }
  const auto& read = state.services().keyframes;
  // A missing reader service is reported to the cache as an error, like a file whose key frames
  // cannot be read.
  return state.timelines().keyframes(input, [&]() -> Result<engine::KeyframeIndex> {
    if (!read) return Error("no key-frame reader");
    return read(engine, input);
  });
}

}  // namespace

// Fields are checked in this order and the first failure is returned. `seconds` is required,
// `predict` defaults to true, and the pause options come from the same object.
Result<SplitTimeRequest> split_time_request_from_json(const Json& j) {
  TOVALIN_TRY(require_object(j));
  SplitTimeRequest r;
  auto input = required_string(j, "input");
  if (!input.ok()) return std::move(input).error();
  auto output = required_string(j, "output");
  if (!output.ok()) return std::move(output).error();
  auto seconds = number_field(j, "seconds", std::nullopt);
  if (!seconds.ok()) return std::move(seconds).error();
  auto mode = mode_field(j);
  if (!mode.ok()) return std::move(mode).error();
  r.input = *input;
  r.output = *output;
  auto predict = bool_field(j, "predict", true);
  if (!predict.ok()) return std::move(predict).error();
  r.seconds = *seconds;
  r.mode = *mode;
  r.predict = *predict;
  auto pauses = pause_options_from_json(j);
  if (!pauses.ok()) return std::move(pauses).error();
  r.pauses = *pauses;
  return r;
}

Result<SplitSizeRequest> split_size_request_from_json(const Json& j) {
  TOVALIN_TRY(require_object(j));
  SplitSizeRequest r;
  auto input = required_string(j, "input");
  if (!input.ok()) return std::move(input).error();
  auto output = required_string(j, "output");
  if (!output.ok()) return std::move(output).error();
  auto it = j.find("maxBytes");
  if (it == j.end()) return missing("maxBytes");
  // An unsigned JSON number passes as it is; a signed one only when not negative. A value written
  // with a fraction or exponent, such as 1e6, is a float and fails as a wrong type. Zero passes
  // here; planning refuses anything under 65536.
  const bool non_negative_integer =
      it->is_number_unsigned() || (it->is_number_integer() && it->get<int64_t>() >= 0);
  if (!non_negative_integer) return wrong_type("maxBytes", "an unsigned 64-bit integer");
  auto mode = mode_field(j);
  if (!mode.ok()) return std::move(mode).error();
  r.input = *input;
  r.output = *output;
  auto predict = bool_field(j, "predict", true);
  if (!predict.ok()) return std::move(predict).error();
  // Read only after the check above, so the conversion to uint64_t sees a non-negative integer.
  r.max_bytes = it->get<uint64_t>();
  r.mode = *mode;
  r.predict = *predict;
  auto pauses = pause_options_from_json(j);
  if (!pauses.ok()) return std::move(pauses).error();
  r.pauses = *pauses;
  return r;
}

Result<SilenceRequest> silence_request_from_json(const Json& j) {
  TOVALIN_TRY(require_object(j));
  SilenceRequest r;
  auto input = required_string(j, "input");
  if (!input.ok()) return std::move(input).error();
  auto output = required_string(j, "output");
  if (!output.ok()) return std::move(output).error();
  // Defaults are -40 dB and one second. A silence request has no `predict` or pause fields.
  auto threshold = number_field(j, "thresholdDb", -40.0);
  if (!threshold.ok()) return std::move(threshold).error();
  auto minimum = number_field(j, "minimumSeconds", 1.0);
  if (!minimum.ok()) return std::move(minimum).error();
  auto mode = mode_field(j);
  if (!mode.ok()) return std::move(mode).error();
  r.input = *input;
  r.output = *output;
  r.threshold_db = *threshold;
  r.minimum_seconds = *minimum;
  r.mode = *mode;
  return r;
}

Result<MergeRequest> merge_request_from_json(const Json& j) {
  TOVALIN_TRY(require_object(j));
  MergeRequest r;
  auto it = j.find("inputs");
  if (it == j.end()) return missing("inputs");
  if (!it->is_array()) return wrong_type("inputs", "an array of strings");
  // Every element must be a string. An empty or one-element array passes here; planning refuses
  // fewer than two inputs.
  for (const auto& e : *it) {
    if (!e.is_string()) return wrong_type("inputs", "an array of strings");
    r.inputs.push_back(e.get<std::string>());
  }
  auto output = required_string(j, "output");
  if (!output.ok()) return std::move(output).error();
  auto mode = mode_field(j);
  if (!mode.ok()) return std::move(mode).error();
  r.output = *output;
  r.mode = *mode;
  // Left unset when absent, so planning can choose the default by the output container.
  if (auto per_input = j.find("chapterPerInput"); per_input != j.end()) {
    if (!per_input->is_boolean()) return wrong_type("chapterPerInput", "a boolean");
    r.chapter_per_input = per_input->get<bool>();
  }
  return r;
}

Result<ChaptersRequest> chapters_request_from_json(const Json& j) {
  TOVALIN_TRY(require_object(j));
  ChaptersRequest r;
  auto input = required_string(j, "input");
  if (!input.ok()) return std::move(input).error();
  auto output = required_string(j, "output");
  if (!output.ok()) return std::move(output).error();
  auto mode = mode_field(j);
  if (!mode.ok()) return std::move(mode).error();
  if (auto per = j.find("chaptersPerPart"); per != j.end()) {
    // A negative integer fails the first test; an unsigned 0 passes it but fails the second.
    // Example: 0 and -3 are refused, 2 is kept.
    const bool positive = per->is_number_unsigned() || (per->is_number_integer() && per->get<int64_t>() > 0);
    if (!positive || per->get<uint64_t>() == 0) return wrong_type("chaptersPerPart", "a whole number of at least 1");
    r.chapters_per_part = per->get<uint64_t>();
  }
  r.input = *input;
  r.output = *output;
  r.mode = *mode;
  return r;
}

// Checks run cheapest first: mode, engine, a probe of the input, then the duration, and only then
// a free output name and key frames.
AppResult<SplitTimePlan> plan_split_time(const AppState& state, const SplitTimeRequest& request) {
  if (!valid_mode(request.mode)) return errors::invalid_processing_mode();
  auto engine = state.engine();
  if (!engine.ok()) return AppError::from_error(engine.error());
  auto media = state.services().probe(*engine, request.input);
  if (!media.ok()) return AppError::from_error(media.error());
  // Rejects NaN, infinity, zero and negatives. A length at or beyond the file's own duration would
  // leave a single part, so it is refused as too long; e.g. 600 s on an 1800 s file passes.
  if (!std::isfinite(request.seconds) || !(request.seconds > 0)) return errors::invalid_split_duration();
  if (request.seconds >= media->duration_seconds) return errors::split_duration_too_long();
  auto output = next_available_output(request.output);
  if (!output.ok()) return AppError::from_error(output.error());
  // Cuts at pauses are chosen among the key frames, so they need them even
  // when no prediction is shown.
  const auto keys = split_keyframes(state, *engine, request.input, *media, request.mode,
                                    request.predict || request.pauses.at_pauses);
  // Computed even when no prediction is wanted, because the key-frame count check below needs it.
  // It can be empty when there is nothing to predict.
  auto prediction = engine::predict_fixed_time(media->duration_seconds, request.seconds,
                                               processing_mode(request.mode), media_kind(*media),
                                               keys ? &*keys : nullptr);
  if (prediction && prediction->basis == engine::PredictionBasis::Keyframes) {
    // The key frames cannot give the parts the split is checked against:
    // refused now with the check's own code and texts, not after the work.
    auto count = engine::check_fixed_time_count(media->duration_seconds, request.seconds, prediction->parts.size());
    if (!count) return AppError::from_error(engine::fixed_time_error(std::move(count).error(), true));
  }
  SplitTimePlan plan =
      base_plan(state, kKindSplitTime, request.input, *output, media->duration_seconds, request.mode);
  plan.seconds = request.seconds;
  // The same count the split makes: a tail too short to be a part is folded
  // into the last part.
  plan.estimated_output_count = engine::fixed_time_part_count(media->duration_seconds, request.seconds);
  const bool exact = processing_mode(request.mode) == engine::ProcessingMode::Exact;
  // The prediction is kept only on request; the count check above has already used it either way.
  if (request.predict) plan.prediction = std::move(prediction);
  if (request.pauses.at_pauses) {
    // The basis is Keyframes when key frames are known, else Exact.
    const PauseContext context{&*engine, request.input, media->duration_seconds, keys ? &*keys : nullptr,
                               keys ? engine::PredictionBasis::Keyframes : engine::PredictionBasis::Exact};
    // On success this replaces the plan's cut points, part count and prediction with the cuts
    // moved into pauses.
    if (auto refused = plan_time_at_pauses(state, context, request.pauses, request.seconds, plan)) return *refused;
  }
  if (exact) {
    // Exact mode plans its pieces (and refuses what it cannot cut) before
    // any work, for the cuts the split will really make.
    std::vector<double> cuts;
    // Empty unless the cuts were moved into pauses, so exact planning then gets no silence
    // intervals.
    std::vector<engine::SilenceInterval> pauses;
    std::vector<bool> in_pause;
    if (plan.pauses) {
      cuts = plan.cut_points;
      pauses = plan.pauses->pauses;
      // The pause flags are copied before plan_exact_cuts and written back onto the prediction
      // after it, so the prediction keeps the flags of the paused placement.
      if (plan.prediction) in_pause = plan.prediction->in_pause;
    } else {
      auto fixed = engine::fixed_cut_points(media->duration_seconds, request.seconds);
      // A failure to produce fixed cut points is reported as an invalid split duration.
      if (!fixed) return errors::invalid_split_duration();
      cuts = std::move(*fixed);
    }
    if (auto refused = plan_exact_cuts(*engine, plan, cuts, std::move(pauses))) return std::move(*refused);
    if (plan.prediction) plan.prediction->in_pause = std::move(in_pause);
  }
  return save_plan(state, std::move(plan));
}

AppResult<SplitTimePlan> plan_split_size(const AppState& state, const SplitSizeRequest& request) {
  if (!valid_mode(request.mode)) return errors::invalid_processing_mode();
  // Limits under 64 KiB are refused before any probe.
  if (request.max_bytes < 65536) return errors::split_size_too_small();
  auto engine = state.engine();
  if (!engine.ok()) return AppError::from_error(engine.error());
  auto media = state.services().probe(*engine, request.input);
  if (!media.ok()) return AppError::from_error(media.error());
  // A limit at or above the source's size would leave one part, so it is refused.
  if (request.max_bytes >= media->size_bytes) return errors::source_below_size_limit();
  auto output = next_available_output(request.output);
  if (!output.ok()) return AppError::from_error(output.error());
  SplitTimePlan plan =
      base_plan(state, kKindSplitSize, request.input, *output, media->duration_seconds, request.mode);
  plan.max_bytes = request.max_bytes;
  // At least two parts. Example: 1,000,000 bytes with a 300,000-byte limit gives 3.33, rounded up
  // to 4.
  plan.estimated_output_count = std::max<size_t>(
      2, ceil_count(static_cast<double>(media->size_bytes) / static_cast<double>(request.max_bytes)));
  // The first attempt's cuts: later attempts depend on the bytes written.
  const auto mode = processing_mode(request.mode);
  const bool at_pauses = request.pauses.at_pauses;
  if (request.predict || at_pauses) {
    // Always asked with predict set to true, because both the prediction and the pause placement
    // use the key frames.
    const auto keys = split_keyframes(state, *engine, request.input, *media, request.mode, true);
    std::optional<engine::ProbeOutput> probed;
    if (mode == engine::ProcessingMode::Compatible) {
      // The compatible mode's estimate needs the streams' bit-rate classes.
      if (auto p = engine::probe(*engine, request.input); p.ok()) probed = std::move(*p);
    }
    if (request.predict) {
      plan.prediction = engine::predict_size(media->duration_seconds, media->size_bytes, request.max_bytes, mode,
                                             media_kind(*media), probed ? &*probed : nullptr,
                                             keys ? &*keys : nullptr);
    }
    if (at_pauses) {
      const PauseContext context{&*engine, request.input, media->duration_seconds, keys ? &*keys : nullptr,
                                 engine::PredictionBasis::Estimate};
      // The first attempt's part length; when it is empty, plan_size_at_pauses fills no cuts.
      const auto first = engine::size_first_seconds(media->duration_seconds, media->size_bytes, request.max_bytes,
                                                    mode, media_kind(*media), probed ? &*probed : nullptr);
      if (auto refused = plan_size_at_pauses(state, context, request.pauses, first, plan)) return *refused;
    }
  }
  if (mode == engine::ProcessingMode::Exact) {
    // The first attempt's cuts; the exact split shrinks its parts like the
    // other modes when they come out too big.
    std::vector<double> cuts;
    // With a prediction, exact mode plans the predicted first cuts; otherwise fixed cuts at the
    // first attempt's length, or none when no length can be estimated.
    if (plan.prediction) {
      cuts = plan.prediction->cuts;
    } else {
      const auto first = engine::size_first_seconds(media->duration_seconds, media->size_bytes, request.max_bytes,
                                                    mode, media_kind(*media), nullptr);
      if (first) {
        if (auto fixed = engine::fixed_cut_points(media->duration_seconds, *first)) cuts = std::move(*fixed);
      }
    }
    if (auto refused = plan_exact_cuts(*engine, plan, cuts)) return std::move(*refused);
    // After exact planning the prediction's basis becomes Exact.
    if (plan.prediction) plan.prediction->basis = engine::PredictionBasis::Exact;
  }
  return save_plan(state, std::move(plan));
}

AppResult<SplitTimePlan> plan_split_silence(const AppState& state, const SilenceRequest& request) {
  if (!valid_mode(request.mode)) return errors::invalid_processing_mode();
  // Stream copy cannot cut a video inside its silences; re-encoding (all of
  // it, or exactly the frames next to each cut) can.
  const bool copies_video = request.mode == "fast";
  // The output name is chosen before the engine is fetched or the input probed.
  auto output = next_available_output(request.output);
  if (!output.ok()) return AppError::from_error(output.error());
  auto engine = state.engine();
  if (!engine.ok()) return AppError::from_error(engine.error());
  auto media = state.services().probe(*engine, request.input);
  if (!media.ok()) return AppError::from_error(media.error());
  // Only "compatible" and "exact" can cut a video in its silences; audio may use any mode.
  if (copies_video && media->kind == "video") return errors::silence_fast_video_unsupported();
  // The analysis of this file version with these settings is made once: the
  // interface's background plan and the plan made at Start share it.
  std::string key;
  if (auto version = input_fingerprint(request.input); version.ok()) {
    // Input, file version, threshold and minimum joined by newlines. When the input cannot be
    // fingerprinted the key stays empty.
    key = fmt::format("{}\n{}\n{}\n{}", request.input, *version, request.threshold_db, request.minimum_seconds);
  }
  auto cuts = state.silence_analysis(key, [&] {
    return state.services().detect_silence(*engine, request.input, request.threshold_db, request.minimum_seconds);
  });
  if (!cuts.ok()) return AppError::from_error(cuts.error());
  // A file with no silence long enough gives no cut points and is refused.
  if (cuts->cut_points.empty()) return errors::no_silence_found();
  auto fingerprint = input_fingerprint(request.input);
  if (!fingerprint.ok()) return AppError::from_error(fingerprint.error());
  // The fingerprint is taken again after the analysis. If the key no longer begins with the input
  // and the current version, the file changed meanwhile, so the cached analysis is dropped, though
  // this plan still uses it.
  if (!key.empty() && !key.starts_with(fmt::format("{}\n{}\n", request.input, *fingerprint))) {
    // The file changed while it was analysed: the analysis belongs to no version.
    state.forget_silence_analysis(key);
  }
  SplitTimePlan plan =
      base_plan(state, kKindSplitSilence, request.input, *output, media->duration_seconds, request.mode);
  plan.prediction = engine::predict_silence(*cuts, media->duration_seconds);
  if (request.mode == "exact") {
    // Exact planning runs with the silence intervals before the cut points are moved into the
    // plan.
    if (auto refused = plan_exact_cuts(*engine, plan, cuts->cut_points, cuts->intervals)) return std::move(*refused);
  }
  plan.cut_points = std::move(cuts->cut_points);
  // n cuts make n + 1 parts.
  plan.estimated_output_count = plan.cut_points.size() + 1;
  plan.input_fingerprint = std::move(*fingerprint);
  return save_plan(state, std::move(plan));
}

AppResult<SplitTimePlan> plan_merge(const AppState& state, const MergeRequest& request) {
  // A merge has no cuts to make exact.
  if (!valid_mode(request.mode) || request.mode == "exact") return errors::invalid_processing_mode();
  // Checked before anything is probed, so a one-file request never touches the engine.
  if (request.inputs.size() < 2) return errors::merge_requires_two_files();
  auto output = next_available_output(request.output);
  if (!output.ok()) return AppError::from_error(output.error());
  auto engine = state.engine();
  if (!engine.ok()) return AppError::from_error(engine.error());
  std::vector<MediaFacts> media;
  for (const auto& input : request.inputs) {
    auto m = state.services().probe(*engine, input);
    // A probe failure on any input ends planning with that input's error.
    if (!m.ok()) return AppError::from_error(m.error());
    media.push_back(std::move(*m));
  }
  for (const auto& m : media) {
    // Every input is compared with the first, so one different kind refuses the whole merge.
    if (m.kind != media.front().kind) return errors::mixed_media_types();
  }
  // A fast merge that cannot work is refused here, with every parameter
  // that differs, before anything starts; the merge makes the same check.
  if (request.mode == "fast" && state.services().compare_merge) {
    std::vector<fs::path> paths(request.inputs.begin(), request.inputs.end());
    auto compared = state.services().compare_merge(*engine, paths);
    if (!compared.ok()) return AppError::from_error(compared.error());
    for (const auto& c : *compared) {
      if (!c.differences.empty()) {
        return errors::merge_incompatible(engine::to_json(c), engine::merge_incompatible_error(c).full_text());
      }
    }
  }
  // The merged duration is the sum of the inputs' durations.
  double duration = 0;
  for (const auto& m : media) duration += m.duration_seconds;
  SplitTimePlan plan =
      base_plan(state, kKindMerge, request.inputs.front(), *output, duration, request.mode);
  // base_plan recorded only the first input; the plan lists them all.
  plan.inputs = request.inputs;
  plan.estimated_output_count = 1;
  // One chapter per input by default wherever the merged file can hold chapters.
  const auto kind = media_kind(media.front());
  // Non-fast merges can always hold chapters. A fast merge keeps the first input's container, so
  // the answer comes from that extension; when the extension cannot be found, no chapters.
  bool holds_chapters = request.mode != "fast";
  if (!holds_chapters) {
    auto ext = engine::fast_extension(request.inputs.front(), kind);
    holds_chapters = ext.ok() && engine::container_holds_chapters(*ext);
  }
  // An explicit false turns chapters off; true or absent asks for them, granted only where the
  // container holds them.
  plan.chapter_per_input = request.chapter_per_input.value_or(true) && holds_chapters;
  return save_plan(state, std::move(plan));
}

AppResult<SplitTimePlan> plan_split_chapters(const AppState& state, const ChaptersRequest& request) {
  if (!valid_mode(request.mode)) return errors::invalid_processing_mode();
  auto engine = state.engine();
  if (!engine.ok()) return AppError::from_error(engine.error());
  auto media = state.services().probe(*engine, request.input);
  if (!media.ok()) return AppError::from_error(media.error());
  if (media->chapters.empty()) return errors::no_chapters();
  auto output = next_available_output(request.output);
  if (!output.ok()) return AppError::from_error(output.error());
  // A stream copy of video cuts at the first key frame at or after each
  // chapter's start; everything else at the chapter's time.
  const auto keys = split_keyframes(state, *engine, request.input, *media, request.mode, true);
  // The grid is built only when key frames were read, so the other cases cut at the chapters' own
  // times.
  const auto grid = keys ? std::optional<engine::CutGrid>(engine::CutGrid{keys->times, keys->shift}) : std::nullopt;
  const auto cuts = engine::chapter_cuts(media->chapters, media->duration_seconds, request.chapters_per_part,
                                         grid ? &*grid : nullptr);
  // The chapter cuts can come out empty even when the file has chapters; this is refused as having
  // no chapters.
  if (cuts.cuts.empty()) return errors::no_chapters();
  auto fingerprint = input_fingerprint(request.input);
  if (!fingerprint.ok()) return AppError::from_error(fingerprint.error());
  SplitTimePlan plan =
      base_plan(state, kKindSplitChapters, request.input, *output, media->duration_seconds, request.mode);
  plan.cut_points = engine::cut_requests(cuts.cuts);
  plan.chapter_titles = cuts.titles;
  plan.estimated_output_count = cuts.cuts.size() + 1;
  engine::CutPrediction prediction;
  // The prediction is built here from the chapter cuts, with a Keyframes basis when snapped to key
  // frames, else Exact.
  prediction.basis = grid ? engine::PredictionBasis::Keyframes : engine::PredictionBasis::Exact;
  for (const auto& c : cuts.cuts) prediction.cuts.push_back(c.time);
  // The part lengths follow from the cut times and the total duration.
  prediction.parts = engine::part_lengths(prediction.cuts, media->duration_seconds);
  plan.prediction = std::move(prediction);
  plan.input_fingerprint = std::move(*fingerprint);
  return save_plan(state, std::move(plan));
}

// Needs the engine even when there is nothing to compare. With fewer than two inputs or no
// comparison service it answers {"inputs": []} without an error.
AppResult<nlohmann::ordered_json> compare_merge(const AppState& state, const std::vector<std::string>& inputs) {
  auto engine = state.engine();
  if (!engine.ok()) return AppError::from_error(engine.error());
  auto list = Json::array();
  if (inputs.size() >= 2 && state.services().compare_merge) {
    std::vector<fs::path> paths(inputs.begin(), inputs.end());
    auto compared = state.services().compare_merge(*engine, paths);
    if (!compared.ok()) return AppError::from_error(compared.error());
    for (const auto& c : *compared) list.push_back(engine::to_json(c));
  }
  Json answer;
  answer["inputs"] = std::move(list);
  return answer;
}

// The plan is stored before the key=value log line is written, and the same plan is returned to
// the caller.
SplitTimePlan save_plan(const AppState& state, SplitTimePlan plan) {
  state.store_plan(plan);
  log_info(kTaskTarget, "event=plan_created plan_id=" + plan.plan_id + " kind=" + plan.kind +
                            " mode=" + plan.mode + " input_count=" + std::to_string(plan.inputs.size()) +
                            " estimated_outputs=" + std::to_string(plan.estimated_output_count));
  return plan;
}

// A version mark "size:mtime-in-nanoseconds". Example: 1048576 bytes modified 1.5 s after the
// epoch gives "1048576:1500000000". A stat failure becomes an InputUnreadable error.
Result<std::string> input_fingerprint(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return Error("cannot stat input: " + path.string(), Error::from_errno(errno)).with_code(ErrorCode::InputUnreadable);
  }
  int64_t nanos = 0;
  // A modification time before the epoch counts as 0 rather than giving a negative product.
  if (st.st_mtim.tv_sec >= 0) {
    nanos = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  return std::to_string(static_cast<uint64_t>(st.st_size)) + ":" + std::to_string(nanos);
}

}  // namespace tovalin::app
