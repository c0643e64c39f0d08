/*
 * Writes the plan, prediction, output file and task snapshot records as JSON objects with
 * camelCase keys. Every double goes through number_or_null, and absent optionals are written as
 * null.
 */
#include "app/records.hpp"

#include <cmath>

namespace tovalin::app {
namespace {

// JSON numbers cannot hold NaN or infinity, so these are written as null.
nlohmann::ordered_json number_or_null(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

nlohmann::ordered_json numbers(const std::vector<double>& values) {
  auto j = nlohmann::ordered_json::array();
  for (double v : values) j.push_back(number_or_null(v));
  return j;
}

}  // namespace

// [{"start", "end"}] of anything with those two times.
template <class Span>
nlohmann::ordered_json spans_json(const std::vector<Span>& spans) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& s : spans) {
    nlohmann::ordered_json one;
    one["start"] = number_or_null(s.start);
    one["end"] = number_or_null(s.end);
    list.push_back(std::move(one));
  }
  return list;
}

nlohmann::ordered_json to_json(const engine::CutPrediction& p) {
  nlohmann::ordered_json j;
  j["basis"] = std::string(engine::to_string(p.basis));
  j["cuts"] = numbers(p.cuts);
  j["parts"] = numbers(p.parts);
  if (p.reencoded) j["reencoded"] = spans_json(*p.reencoded);
  // A silence-based prediction always gets "silences", even when it is empty. Other predictions
  // get it only when there are silences or pause flags, so "inPause" never appears without it.
  if (p.basis == engine::PredictionBasis::Silences || !p.silences.empty() || !p.in_pause.empty()) {
    j["silences"] = spans_json(p.silences);
  }
  if (!p.in_pause.empty()) {
    auto flags = nlohmann::ordered_json::array();
    for (bool f : p.in_pause) flags.push_back(f);
    j["inPause"] = std::move(flags);
  }
  return j;
}

nlohmann::ordered_json SplitTimePlan::to_json() const {
  nlohmann::ordered_json j;
  j["planId"] = plan_id;
  j["kind"] = kind;
  j["inputs"] = inputs;
  j["input"] = input;
  j["output"] = output;
  // A value that is present but not finite, such as NaN seconds, is written as null just like an
  // absent one.
  j["seconds"] = seconds ? number_or_null(*seconds) : nlohmann::ordered_json(nullptr);
  j["maxBytes"] = max_bytes ? nlohmann::ordered_json(*max_bytes) : nlohmann::ordered_json(nullptr);
  auto cuts = nlohmann::ordered_json::array();
  for (double c : cut_points) cuts.push_back(number_or_null(c));
  j["cutPoints"] = std::move(cuts);
  j["durationSeconds"] = number_or_null(duration_seconds);
  j["estimatedOutputCount"] = estimated_output_count;
  j["mode"] = mode;
  // A missing fingerprint and a missing prediction are both written as null, not omitted, so these
  // keys are always present.
  j["inputFingerprint"] = input_fingerprint ? nlohmann::ordered_json(*input_fingerprint) : nlohmann::ordered_json(nullptr);
  j["prediction"] = prediction ? app::to_json(*prediction) : nlohmann::ordered_json(nullptr);
  // Both pause keys depend on the presence of the pause plan, not on pauses_found, so a pause
  // split that found none still writes 0 and its list.
  if (pauses) {
    j["pausesFound"] = pauses_found;
    j["cutsWithoutPause"] = cuts_without_pause;
  }
  // kind is compared with the kind constants. Only a chapter split writes "chapterTitles" and only
  // a merge writes "chapterPerInput".
  if (kind == kKindSplitChapters) j["chapterTitles"] = chapter_titles;
  if (kind == kKindMerge) j["chapterPerInput"] = chapter_per_input;
  // This key appears only when the plan set a re-encoded time.
  if (reencoded_seconds) j["reencodedSeconds"] = number_or_null(*reencoded_seconds);
  return j;
}

nlohmann::ordered_json OutputFile::to_json() const {
  nlohmann::ordered_json j;
  j["path"] = path;
  j["sizeBytes"] = size_bytes;
  return j;
}

nlohmann::ordered_json TaskSnapshot::to_json() const {
  nlohmann::ordered_json j;
  j["taskId"] = task_id;
  j["kind"] = kind;
  j["state"] = state;
  j["phase"] = phase;
  j["progress"] = progress;
  j["message"] = message;
  auto outs = nlohmann::ordered_json::array();
  for (const auto& o : outputs) outs.push_back(o.to_json());
  j["outputs"] = std::move(outs);
  // A snapshot with no error still carries the key, with the value null.
  j["error"] = error ? error->to_json() : nlohmann::ordered_json(nullptr);
  // Present only when a completed task's outputs left something out.
  if (!dropped.empty()) {
    auto dropped_json = nlohmann::ordered_json::array();
    for (const auto& d : dropped) dropped_json.push_back(engine::to_json(d));
    j["dropped"] = std::move(dropped_json);
  }
  // Present only on a completed task.
  if (validation) j["validation"] = engine::to_json(*validation);
  return j;
}

}  // namespace tovalin::app
