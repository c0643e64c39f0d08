/*
 * Keeps the timelines of a few files (key frames, thumbnail strip, audio peaks) as entries under
 * one mutex and computes each piece as its own job. request() fingerprints the file and drops
 * unfinished entries of other files. It then returns a cached entry, or probes the file, inserts
 * an entry, evicts the least recently used ones and submits the jobs. compute_piece does the
 * engine work without the lock, then records the result under the lock and signals `changed`.
 * keyframes() either waits for an entry's key frames or shares one read per file version through a
 * shared_future.
 */
#include "app/timeline.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <random>
#include <vector>

#include "app/planning.hpp"

namespace tovalin::app {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Pending until a job records Ready or Failed; None marks a piece the file cannot have (no video
// or no audio).
enum class PieceState { Pending, Ready, None, Failed };

struct Piece {
  PieceState state = PieceState::Pending;
  std::optional<AppError> error;
};

// A handle that says nothing about the file: 128 random bits in hex.
std::string random_handle() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // Four words of eight hex digits each, lowest digit first, so every handle is 32 characters.
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = device();
    for (int j = 0; j < 8; ++j) {
      id.push_back(kHex[word & 0xf]);
      word >>= 4;
    }
  }
  return id;
}

const char* state_text(PieceState s) {
  switch (s) {
    case PieceState::Pending: return "pending";
    case PieceState::Ready: return "ready";
    case PieceState::None: return "none";
    case PieceState::Failed: return "failed";
  }
  // Reached only for a value outside the enum.
  return "failed";
}

Json piece_json(const Piece& piece) {
  Json j;
  j["state"] = state_text(piece.state);
  if (piece.state == PieceState::Failed && piece.error) j["error"] = piece.error->to_json();
  return j;
}

}  // namespace

struct TimelineEntry {
  std::string id;
  std::string key;  // path and fingerprint
  fs::path path;
  engine::ProbeOutput probe;
  engine::MediaKind kind = engine::MediaKind::Video;
  double duration = 0;
  // Shared with the running jobs through EngineControl, so a drop reaches their engine runs even
  // after the entry has left `entries`.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  Piece keyframes, thumbnails, peaks;
  engine::KeyframeIndex index;
  engine::ThumbnailStrip strip;  // without its bytes, which are in `jpeg`
  std::shared_ptr<const std::string> jpeg;
  std::shared_ptr<const std::string> peak_bytes;
  // The value of Inner::clock at the last request; the smallest is evicted first.
  std::uint64_t used = 0;

  // None counts as done, so an audio-only file is complete once its peaks are resolved.
  bool complete() const {
    return keyframes.state != PieceState::Pending && thumbnails.state != PieceState::Pending &&
           peaks.state != PieceState::Pending;
  }
};

struct TimelineStore::Inner {
  // Guards entries, every piece, clock, shut, submit and keyframe_reads. `changed` is signalled
  // when a piece is recorded, on a drop and on shutdown.
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<std::shared_ptr<TimelineEntry>> entries;
  Submit submit;
  std::size_t capacity = kDefaultCapacity;
  std::uint64_t clock = 0;
  bool shut = false;
  // Key frames read for plans of files without a timeline, by file version:
  // repeated plans of one file (each edit of the form plans again) read it
  // once, and plans arriving while it is read wait for that read. The oldest
  // are forgotten first.
  struct KeyframeRead {
    std::string key;
    std::shared_future<std::optional<engine::KeyframeIndex>> result;
  };
  std::deque<KeyframeRead> keyframe_reads;

  // Drops an entry and stops its runs. Caller holds `mu`.
  void drop_locked(const std::shared_ptr<TimelineEntry>& e) {
    // Set before erasing, so a job that finishes later sees it under `mu` and discards its result,
    // and keyframes() waiters wake and give up.
    e->cancelled->store(true);
    std::erase(entries, e);
    changed.notify_all();
  }
};

namespace {

using Entry = TimelineEntry;
using EntryPtr = std::shared_ptr<TimelineEntry>;

Json entry_json(const Entry& e) {
  Json j;
  j["id"] = e.id;
  j["duration"] = e.duration;
  j["start"] = e.probe.start_seconds();
  j["kind"] = std::string(engine::to_string(e.kind));
  j["complete"] = e.complete();

  Json keys = piece_json(e.keyframes);
  if (e.keyframes.state == PieceState::Ready) keys["times"] = e.index.times;
  j["keyframes"] = std::move(keys);

  Json thumbs = piece_json(e.thumbnails);
  if (e.thumbnails.state == PieceState::Ready) {
    thumbs["url"] = timeline_url(e.id, "thumbnails.jpg");
    thumbs["count"] = e.strip.count;
    thumbs["columns"] = e.strip.columns;
    thumbs["tile_width"] = e.strip.tile_width;
    thumbs["tile_height"] = e.strip.tile_height;
    // Each seek lands on the key frame at or before the time asked for.
    std::vector<double> times;
    for (double t : e.strip.times) {
      // Until the key frames are ready the raw strip time is reported, so a later poll may show
      // different times.
      times.push_back(e.keyframes.state == PieceState::Ready ? engine::seek_landing(e.index.times, t) : t);
    }
    thumbs["times"] = times;
  }
  j["thumbnails"] = std::move(thumbs);

  Json peaks = piece_json(e.peaks);
  if (e.peaks.state == PieceState::Ready) {
    peaks["url"] = timeline_url(e.id, "peaks.bin");
    peaks["buckets"] = engine::kPeakBuckets;
  }
  j["peaks"] = std::move(peaks);
  return j;
}

enum class Which { Keyframes, Thumbnails, Peaks };

// Computes one piece and records it, unless the entry was dropped meanwhile.
void compute_piece(const std::shared_ptr<TimelineStore::Inner>& inner, const EntryPtr& e, Which which,
                   const engine::Engine& base) {
  // The control carries only the entry's cancel flag, so a drop stops the engine run.
  engine::EngineControl control;
  control.cancelled = e->cancelled;
  const engine::Engine eng = engine::with_control(base, control);
  std::optional<Error> failure;
  engine::KeyframeIndex index;
  engine::ThumbnailStrip strip;
  std::vector<std::int8_t> peaks;
  // An entry dropped before the job started does no work at all.
  if (!e->cancelled->load()) {
    if (which == Which::Keyframes) {
      auto r = engine::keyframe_index(eng, e->path, e->probe);
      if (r) index = std::move(*r); else failure = r.error();
    } else if (which == Which::Thumbnails) {
      auto r = engine::thumbnail_strip(eng, e->path, e->probe);
      if (r) strip = std::move(*r); else failure = r.error();
    } else {
      auto r = engine::audio_peaks(eng, e->path, e->probe);
      if (r) peaks = std::move(*r); else failure = r.error();
    }
  }
  // Results are recorded under `mu` so that polls, asset() and keyframes() waiters never see a
  // half-written piece.
  std::lock_guard lock(inner->mu);
  if (e->cancelled->load()) return;  // dropped: nobody asks for it any more
  Piece& piece = which == Which::Keyframes ? e->keyframes : which == Which::Thumbnails ? e->thumbnails : e->peaks;
  if (failure) {
    piece.state = PieceState::Failed;
    piece.error = AppError::from_error(*failure);
  } else {
    piece.state = PieceState::Ready;
    if (which == Which::Keyframes) {
      e->index = std::move(index);
    } else if (which == Which::Thumbnails) {
      // The JPEG goes into a shared immutable string that asset() hands out without a copy, while
      // the strip keeps only its layout.
      e->jpeg = std::make_shared<const std::string>(std::move(strip.jpeg));
      strip.jpeg.clear();
      e->strip = std::move(strip);
    } else {
      // The signed peak samples are copied byte by byte into the served string.
      e->peak_bytes = std::make_shared<const std::string>(peaks.begin(), peaks.end());
    }
  }
  inner->changed.notify_all();
}

}  // namespace

std::string timeline_url(std::string_view id, std::string_view name) {
  return "tovalin://app/timeline/" + std::string(id) + "/" + std::string(name);
}

TimelineStore::TimelineStore(std::size_t capacity) : inner_(std::make_shared<Inner>()) {
  // A capacity of at least 1 keeps the entry just inserted by request() from being evicted at
  // once.
  inner_->capacity = std::max<std::size_t>(1, capacity);
}

TimelineStore::~TimelineStore() { shutdown(); }

void TimelineStore::set_executor(Submit submit) {
  std::lock_guard lock(inner_->mu);
  inner_->submit = std::move(submit);
}

void TimelineStore::shutdown() {
  std::lock_guard lock(inner_->mu);
  inner_->shut = true;
  // Running jobs see their flags set and discard their results; clearing `submit` keeps later work
  // off the executor.
  for (const auto& e : inner_->entries) e->cancelled->store(true);
  inner_->entries.clear();
  inner_->keyframe_reads.clear();
  inner_->submit = nullptr;
  inner_->changed.notify_all();
}

AppResult<Json> TimelineStore::request(const Result<engine::Engine>& engine, const std::string& path) {
  auto fingerprint = input_fingerprint(path);
  if (!fingerprint.ok()) return AppError::from_probe(fingerprint.error());
  // keyframes() builds the same path, NUL, fingerprint key and must match it to find the entry.
  const std::string key = path + '\0' + *fingerprint;
  {
    std::lock_guard lock(inner_->mu);
    // The user has moved on: what is still running for other files stops.
    for (const auto& other : std::vector<EntryPtr>(inner_->entries)) {
      if (other->key != key && !other->complete()) inner_->drop_locked(other);
    }
    for (const auto& e : inner_->entries) {
      if (e->key == key) {
        e->used = ++inner_->clock;
        return entry_json(*e);
      }
    }
  }
  // The engine is checked only after the cache lookup, so a cached timeline is served even without
  // a working engine.
  if (!engine.ok()) return AppError::from_probe(engine.error());
  // Probing runs without the lock, so two requests for one file may both probe; the check under
  // the lock below lets the first insert win.
  auto probed = engine::probe(*engine, path);
  if (!probed.ok()) return AppError::from_probe(probed.error());
  auto kind = probed->media_kind();
  if (!kind.ok()) return AppError::from_probe(kind.error());
  auto duration = probed->duration();
  if (!duration.ok()) return AppError::from_probe(duration.error());

  auto e = std::make_shared<Entry>();
  e->id = random_handle();
  e->key = key;
  e->path = path;
  e->probe = std::move(*probed);
  e->kind = *kind;
  e->duration = *duration;
  const bool video = *kind == engine::MediaKind::Video;
  // Pieces the file cannot have start as None, so complete() does not wait for them.
  if (!video) e->keyframes.state = e->thumbnails.state = PieceState::None;
  if (!e->probe.audio()) e->peaks.state = PieceState::None;

  std::vector<Which> pieces;
  if (video) pieces = {Which::Keyframes, Which::Thumbnails};
  if (e->probe.audio()) pieces.push_back(Which::Peaks);

  Submit submit;
  {
    std::lock_guard lock(inner_->mu);
    if (inner_->shut) return AppError::from_error(Error("the program is shutting down"));
    for (const auto& existing : inner_->entries) {
      if (existing->key == key) return entry_json(*existing);  // another request got here first
    }
    e->used = ++inner_->clock;
    inner_->entries.push_back(e);
    // The new entry has the largest `used`, so with capacity 4 a fifth file evicts the one seen
    // longest ago and cancels its jobs.
    while (inner_->entries.size() > inner_->capacity) {
      auto oldest = *std::min_element(inner_->entries.begin(), inner_->entries.end(),
                                      [](const EntryPtr& a, const EntryPtr& b) { return a->used < b->used; });
      inner_->drop_locked(oldest);
    }
    submit = inner_->submit;
  }
  // A base without control; each job attaches its own cancel flag.
  const engine::Engine base{engine->ffmpeg, engine->ffprobe, std::nullopt};
  for (Which which : pieces) {
    // Captures the shared Inner rather than `this`, so a job that outlives the store still has its
    // mutex and flags.
    auto job = [inner = inner_, e, which, base] { compute_piece(inner, e, which, base); };
    // Without an executor, or when it refuses, the piece is computed here and request() returns
    // only after it is done.
    if (!submit || !submit(job)) job();
  }
  // Pieces may have been recorded while the lock was released, so the reply reflects them.
  std::lock_guard lock(inner_->mu);
  return entry_json(*e);
}

std::optional<TimelineAsset> TimelineStore::asset(std::string_view id, std::string_view name) const {
  std::lock_guard lock(inner_->mu);
  for (const auto& e : inner_->entries) {
    if (e->id != id) continue;
    // Any other name, or a piece not yet ready, gives nothing for a known handle.
    if (name == "thumbnails.jpg" && e->thumbnails.state == PieceState::Ready && e->jpeg) {
      return TimelineAsset{e->jpeg, "image/jpeg"};
    }
    if (name == "peaks.bin" && e->peaks.state == PieceState::Ready && e->peak_bytes) {
      return TimelineAsset{e->peak_bytes, "application/octet-stream"};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<engine::KeyframeIndex> TimelineStore::keyframes(
    const fs::path& path, const std::function<Result<engine::KeyframeIndex>()>& compute) const {
  auto fingerprint = input_fingerprint(path);
  if (fingerprint.ok()) {
    const std::string key = path.string() + '\0' + *fingerprint;
    std::unique_lock lock(inner_->mu);
    EntryPtr found;
    for (const auto& e : inner_->entries) {
      if (e->key == key) found = e;
    }
    if (found) {
      // A run in progress is quicker to wait for than to start again.
      inner_->changed.wait(lock, [&] {
        return found->cancelled->load() || found->keyframes.state != PieceState::Pending;
      });
      // A failed, absent or dropped piece falls through to `compute`.
      if (!found->cancelled->load() && found->keyframes.state == PieceState::Ready) return found->index;
    }
    if (!compute) return std::nullopt;
    std::promise<std::optional<engine::KeyframeIndex>> promise;
    // Another caller is already reading this file version, so its future is awaited without
    // holding the lock.
    for (const auto& read : inner_->keyframe_reads) {
      if (read.key != key) continue;
      auto result = read.result;
      lock.unlock();
      return result.get();
    }
    // Published before unlocking, so concurrent plans wait on this read instead of starting their
    // own.
    inner_->keyframe_reads.push_back({key, promise.get_future().share()});
    while (inner_->keyframe_reads.size() > 2 * inner_->capacity) inner_->keyframe_reads.pop_front();
    lock.unlock();
    std::optional<engine::KeyframeIndex> index;
    // Exceptions from `compute` are turned into no result, so the promise is always set and
    // waiters never block on it.
    try {
      auto computed = compute();
      if (computed.ok()) index = std::move(*computed);
    } catch (...) {
    }
    promise.set_value(index);
    if (!index) {
      // A failed read is tried again by the next plan.
      std::lock_guard relock(inner_->mu);
      std::erase_if(inner_->keyframe_reads, [&](const auto& read) { return read.key == key; });
    }
    return index;
  }
  // Without a fingerprint nothing is cached: each call runs `compute` directly.
  if (!compute) return std::nullopt;
  auto computed = compute();
  if (!computed.ok()) return std::nullopt;
  return std::move(*computed);
}

}  // namespace tovalin::app
