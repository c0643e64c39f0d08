#pragma once
// The exact processing mode: each part starts at the frame asked for. Every
// group of pictures that lies wholly inside a part is copied; only the frames
// between a cut and the next IDR picture (and, where the reordering of
// B-frames needs it, the frames before the next cut) are re-encoded with the
// source's own codec and settings. The pieces are joined by stream copy under
// one stream header that holds the parameter sets of every piece, each with
// its own identifier, so a decoder that reads only the container's header
// decodes every piece. Audio and subtitles are copied, cut once per part at
// the packet nearest to the video's cut.

#include <filesystem>
#include <vector>

#include "engine/base/error.hpp"
#include "engine/operations/driver.hpp"
#include "engine/operations/exact_plan.hpp"
#include "engine/probe/discovery.hpp"
#include "engine/probe/model.hpp"

namespace tovalin::engine {

// Refuses (EXACT_UNSUPPORTED) a video exact mode cannot cut: a first video
// stream other than H.264, a container other than MP4, MOV, M4V, Matroska or
// MPEG-TS, a reordering depth the encoder cannot match. Audio passes.
Result<void> check_exact_support(const std::filesystem::path& input, const ProbeOutput& probe);

// Reads the packet index of the first video stream and where its IDR
// pictures are (two runs, no decoding).
Result<ExactIndex> read_exact_index(const Engine& engine, const std::filesystem::path& input,
                                    const ProbeOutput& probe);

// What planning shows of an exact split at `cuts`: the parts and their pieces.
Result<std::vector<ExactPart>> plan_exact(const Engine& engine, const std::filesystem::path& input,
                                          const ProbeOutput& probe, const std::vector<double>& cuts);

// Splits `input` at `cuts` (seconds from its first timestamp) into the new
// folder `output`. An audio file is split as the fast mode splits it. `task`
// names the operation ("split-time", "split-silence", ...).
// A byte limit the parts must keep: an attempt whose largest part is over it
// is refused before it is validated or published (the staging folder goes),
// and `largest` says by how much, for the next attempt.
struct ExactSizeLimit {
  std::uint64_t bytes = 0;
  std::uint64_t largest = 0;
};
Result<StagedOutputs> split_exact(const Engine& engine, const std::filesystem::path& input,
                                  const std::filesystem::path& output, const std::vector<double>& cuts,
                                  const std::string& task, ExactSizeLimit* limit = nullptr);

// The fixed-time split in exact mode: cuts at every multiple of
// `segment_seconds`, a short tail folded as the other modes fold it.
Result<StagedOutputs> split_time_exact(const Engine& engine, const std::filesystem::path& input,
                                       const std::filesystem::path& output, double segment_seconds);

// The size split in exact mode: parts of equal duration estimated from the
// file's bytes per second, shrunk and split again (at most four times) while
// the largest part exceeds `byte_limit`.
Result<StagedOutputs> split_size_exact(const Engine& engine, const std::filesystem::path& input,
                                       const std::filesystem::path& output, std::uint64_t byte_limit);

// ---- parameter sets in the MP4 header ------------------------------------

// The SPS and PPS units of an MP4's avcC box.
struct AvcParameterSets {
  std::vector<std::string> sps;
  std::vector<std::string> pps;
};
Result<AvcParameterSets> read_avc_parameter_sets(const std::filesystem::path& mp4);
// The seq_parameter_set_id of an SPS, the pic_parameter_set_id of a PPS.
std::optional<unsigned> parameter_set_id(std::string_view unit, bool sps);
// Rewrites the avcC box of `mp4` (whose movie box follows its media data) to
// hold `sets` (the sets it has plus these, each once).
Result<void> add_avc_parameter_sets(const std::filesystem::path& mp4, const AvcParameterSets& sets);

}  // namespace tovalin::engine
