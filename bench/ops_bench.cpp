// A thin command-line front for the engine's size split, silence detection and
// merge, so the benchmarks time exactly these operations (discovery, probing,
// FFmpeg, validation, publishing) without the application around them.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/probe/discovery.hpp"
#include "engine/operations/merge.hpp"
#include "engine/operations/segment.hpp"
#include "engine/operations/silence.hpp"
#include "engine/operations/size_split.hpp"
#include "engine/output/transaction.hpp"
#include "engine/probe/model.hpp"

namespace fs = std::filesystem;
using namespace tovalin;
using namespace tovalin::engine;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: ops_bench split-size INPUT OUTPUT MAX_BYTES [fast|compatible]\n"
               "       ops_bench detect-silence INPUT THRESHOLD_DB MIN_SECONDS\n"
               "       ops_bench segment-args INPUT STAGING SECONDS [fast|compatible]\n"
               "       ops_bench merge OUTPUT [fast|compatible] INPUT INPUT...\n");
  return 2;
}

int fail(const Error& e) {
  std::fprintf(stderr, "error: %s\n", e.full_text().c_str());
  return 1;
}

ProcessingMode mode_of(const std::string& s) {
  return s == "compatible" ? ProcessingMode::Compatible : ProcessingMode::Fast;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  auto engine = discover_with_resource_dir(std::nullopt);
  if (!engine) return fail(engine.error());

  const std::string& cmd = args[0];
  if (cmd == "split-size" && args.size() >= 4) {
    auto r = split_size(*engine, args[1], args[2], std::stoull(args[3]), mode_of(args.size() > 4 ? args[4] : "fast"));
    if (!r) return fail(r.error());
    // The summary line the benchmark reads the attempts from.
    std::printf("%s\n", task_result_line(r->task, r->folder, r->files.size(), r->attempts).c_str());
    return 0;
  }
  if (cmd == "detect-silence" && args.size() == 4) {
    auto r = detect_silence(*engine, args[1], std::stod(args[2]), std::stod(args[3]));
    if (!r) return fail(r.error());
    // Every silence with all the digits of its double, so the benchmark can
    // compare them with what the bare filter printed.
    std::string list;
    for (const auto& i : r->intervals) {
      if (!list.empty()) list += ",";
      char buf[96];
      std::snprintf(buf, sizeof buf, "[%.17g,%.17g]", i.start, i.end);
      list += buf;
    }
    std::printf("{\"silences\":%zu,\"cuts\":%zu,\"intervals\":[%s]}\n", r->intervals.size(),
                r->cut_points.size(), list.c_str());
    return 0;
  }
  if (cmd == "segment-args" && (args.size() == 4 || args.size() == 5)) {
    // The segmenter's argument list for a split every SECONDS, one per line,
    // so the benchmark can run the bare ffmpeg with exactly these arguments.
    auto probed = probe(*engine, args[1]);
    if (!probed) return fail(probed.error());
    auto duration = probed->duration();
    if (!duration) return fail(duration.error());
    const auto plan =
        fixed_duration_plan(*duration, std::stod(args[3]), mode_of(args.size() > 4 ? args[4] : "fast"), false);
    auto list = segment_args(args[1], *probed, args[2], plan);
    if (!list) return fail(list.error());
    for (const auto& a : *list) std::printf("%s\n", a.c_str());
    return 0;
  }
  if (cmd == "merge" && args.size() >= 5) {
    std::vector<fs::path> inputs(args.begin() + 3, args.end());
    auto r = merge(*engine, inputs, args[1], mode_of(args[2]));
    return r.ok() ? 0 : fail(r.error());
  }
  return usage();
}
