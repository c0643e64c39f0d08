#pragma once
// The timelines of the files the user looks at: key frames, a thumbnail
// strip and audio peaks, computed in the background on the blocking pool and
// kept in memory for the few files seen last, keyed by the file's path, size
// and modification time (a changed file is computed afresh). The interface
// polls get_timeline until it is complete; the shell serves the pictures and
// the peaks from here under an unguessable handle, never by path.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_error.hpp"
#include "engine/probe/discovery.hpp"
#include "engine/timeline/timeline.hpp"

namespace tovalin::app {

// One file the shell serves: its bytes and content type.
struct TimelineAsset {
  std::shared_ptr<const std::string> bytes;
  std::string content_type;
};

class TimelineStore {
 public:
  // Runs a job in the background; false when it cannot.
  using Submit = std::function<bool(std::function<void()>)>;
  // How many files' timelines are kept.
  static constexpr std::size_t kDefaultCapacity = 4;

  explicit TimelineStore(std::size_t capacity = kDefaultCapacity);
  ~TimelineStore();
  TimelineStore(const TimelineStore&) = delete;
  TimelineStore& operator=(const TimelineStore&) = delete;

  // Where the pieces are computed. Without it they are computed before
  // request() returns.
  void set_executor(Submit submit);

  // The body of get_timeline: what is known of the file's timeline now. The
  // first request for a file probes it and starts the pieces; a request for
  // another file stops the pieces still running for the others. An engine
  // or probe failure is the error.
  AppResult<nlohmann::ordered_json> request(const Result<engine::Engine>& engine, const std::string& path);

  // The bytes behind a timeline URL: `name` is "thumbnails.jpg" or
  // "peaks.bin". Nothing for an unknown handle or a piece not ready.
  std::optional<TimelineAsset> asset(std::string_view id, std::string_view name) const;

  // The key frames of the file as it is now: from the cache (waiting for a
  // run in progress), else from `compute`. Nothing when neither gives them.
  std::optional<engine::KeyframeIndex> keyframes(
      const std::filesystem::path& path, const std::function<Result<engine::KeyframeIndex>()>& compute) const;

  // Stops every run and forgets everything (the program is ending).
  void shutdown();

  struct Inner;

 private:
  std::shared_ptr<Inner> inner_;
};

// "tovalin://app/timeline/<id>/<name>"
std::string timeline_url(std::string_view id, std::string_view name);

}  // namespace tovalin::app
