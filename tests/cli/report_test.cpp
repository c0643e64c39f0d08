// The tables the command line prints beside a task, from the records the
// application answers with.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/report.hpp"

using namespace tovalin::cli;
using Json = nlohmann::ordered_json;

namespace {

// A stream entry with an index is named "<kind> stream <index>", while a null index leaves only
// the kind; each entry gives one line ending in a newline, with its reason in brackets.
TEST(DroppedLines, OneLinePerStreamLeftOut) {
  const Json dropped = Json::parse(R"([
    {"index": 2, "kind": "data", "reason": "the output container cannot hold it"},
    {"index": null, "kind": "chapters", "reason": "the output container cannot hold them"}])");
  EXPECT_EQ(dropped_lines(dropped),
            "Left out: data stream 2 (the output container cannot hold it)\n"
            "Left out: chapters (the output container cannot hold them)\n");
  // An empty array gives no text at all.
  EXPECT_EQ(dropped_lines(Json::array()), "");
  // A null value also gives no text, so callers need not test for absence first.
  EXPECT_EQ(dropped_lines(Json()), "");
}

// Each column is as wide as its widest cell plus two spaces, and RESULT, the last column, is not
// padded.
TEST(ValidationTable, EveryCheckWithItsMeasuredValues) {
  // Top-level checks print under "(all files)"; each output prints its name, duration and size
  // once, and its further rows leave the file column blank.
  const Json report = Json::parse(R"({
    "attempts": 2,
    "checks": [
      {"check": "output_count", "expected": "9..=10", "actual": 10, "passed": true},
      {"check": "duration_total", "expected": 420.0, "actual": 420.02, "tolerance": 6.3, "passed": true}],
    "outputs": [
      {"name": "part_001.mp4", "duration": 42.0, "size": 209000000, "checks": [
        {"check": "size_limit", "limit": 209715200, "actual": 209000000, "passed": true},
        {"check": "av_drift", "actual": 0.021, "limit": 0.25, "passed": true},
        {"check": "boundary", "expected": 42.0, "actual": 42.0, "tolerance": 0.25, "passed": false},
        {"check": "decode_end", "start": 41.5, "seconds": 0.5, "passed": true}]}]})");
  // The range "9..=10" prints as "9-10", a tolerance as "± x s", and a size as its short form with
  // the exact byte count beside it, so 209715200 B reads "210 MB". A false "passed" prints FAILED,
  // and decode_end shows its window as "0.5 s from 41.5 s" with "decoded" as the actual value.
  EXPECT_EQ(validation_table(report),
            "What was checked:\n"
            "  Attempts: 2\n"
            "  FILE                         CHECK           EXPECTED           ACTUAL                LIMIT                 RESULT\n"
            "  (all files)                  output_count    9-10               10                                          passed\n"
            "                               duration_total  420 s ± 6.3 s      420.02 s                                    passed\n"
            "  part_001.mp4 (42 s, 209 MB)  size_limit                         209 MB (209000000 B)  210 MB (209715200 B)  passed\n"
            "                               av_drift                           0.021 s               0.25 s                passed\n"
            "                               boundary        42 s ± 0.25 s      42 s                                        FAILED\n"
            "                               decode_end      0.5 s from 41.5 s  decoded                                     passed\n");
}

TEST(DifferenceTable, OneRowPerParameterWithBothValues) {
  const Json details = Json::parse(R"({"input": 3, "name": "c.mp4", "differences": [
    {"parameter": "stream_layout", "value": "video, audio, audio", "first": "video, audio"},
    {"parameter": "width_height", "value": "1280x720", "first": "1920x1080", "stream": "video"},
    {"parameter": "channel_layout", "value": "mono", "first": "stereo", "stream": "audio", "track": 2}]})");
  // The first file's path comes from the caller, not from details; a difference with no stream
  // shows "-", and a track number follows the stream kind, as in "audio 2".
  EXPECT_EQ(difference_table(details, "/m/a.mp4"),
            "Input 3 (c.mp4) differs from input 1 (/m/a.mp4):\n"
            "  PARAMETER       STREAM   THIS FILE            FIRST FILE\n"
            "  stream_layout   -        video, audio, audio  video, audio\n"
            "  width_height    video    1280x720             1920x1080\n"
            "  channel_layout  audio 2  mono                 stereo\n");
}

}  // namespace
