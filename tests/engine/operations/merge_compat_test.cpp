/*
 * Checks how two probe results are compared before a merge, using streams built by hand rather
 * than real files. Each case starts from one H.264 video stream and one AAC audio stream, applies
 * a change to a copy, and expects a list of differences. Each difference names the parameter, the
 * other file's display value, the first file's value, the stream kind and the track number. The
 * same records are then turned into JSON and into a MergeIncompatible error. media_fingerprint
 * must be equal for two inputs exactly when merge_differences finds nothing.
 */
#include "engine/operations/merge_compat.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovalin::engine {
namespace {

// Base video stream with every field the comparison reads; level 31 is shown as "3.1" in the level
// cases, and the extradata text and Display Matrix side data give the setup-data and side-data
// cases something to change.
StreamInfo video_stream() {
  StreamInfo s;
  s.codec_type = "video";
  s.codec_name = "h264";
  s.codec_tag_string = "avc1";
  s.profile = "High";
  s.level = 31;
  s.width = 1280;
  s.height = 720;
  s.pix_fmt = "yuv420p";
  s.r_frame_rate = "25/1";
  s.avg_frame_rate = "25/1";
  s.time_base = "1/12800";
  s.duration = "10.000000";
  s.nb_frames = "250";
  s.extradata = "0000: 0164 001f";
  s.side_data_list = std::vector<nlohmann::json>{nlohmann::json{{"side_data_type", "Display Matrix"}, {"rotation", 0}}};
  return s;
}

// Base audio stream; profile and level are left unset, so the level and profile cases show them as
// "none".
StreamInfo audio_stream() {
  StreamInfo s;
  s.codec_type = "audio";
  s.codec_name = "aac";
  s.sample_rate = "48000";
  s.sample_fmt = "fltp";
  s.channel_layout = "stereo";
  s.channels = 2;
  s.time_base = "1/48000";
  s.duration = "10.000000";
  return s;
}

// A picture stream with disposition 1, which the comparison names "cover" in a stream layout and
// leaves out of the comparison when it comes after the media.
StreamInfo cover_stream() {
  StreamInfo s;
  s.codec_type = "video";
  s.codec_name = "mjpeg";
  s.width = 600;
  s.height = 600;
  s.disposition = StreamDisposition{1};
  return s;
}

// Renumbers each stream's index to its position, so cases that insert, append or swap streams
// still get consecutive indices.
ProbeOutput probe_of(std::vector<StreamInfo> streams) {
  ProbeOutput p;
  p.format.duration = "10.000000";
  for (std::size_t i = 0; i < streams.size(); ++i) streams[i].index = static_cast<std::int64_t>(i);
  p.streams = std::move(streams);
  return p;
}

using Streams = std::vector<StreamInfo>;
using Change = std::function<void(Streams&)>;

// Pairs of inputs (the first file and another, each the base file with a
// change) and the parameters that tell them apart, with both display values.
TEST(MergeDifferences, NameEachParameterWithBothValues) {
  // An expected difference; stream stays empty for stream_layout entries, and track is 1 unless a
  // case names a later track of the same kind.
  struct Expected {
    std::string parameter, value, first, stream;
    std::size_t track = 1;
  };
  // first runs on the base pair before it is copied, so a case can change both files alike and
  // then change only the other one, as the 30000/1001 after 30 case does.
  struct Case {
    std::string name;
    Change other;
    std::vector<Expected> expected;
    Change first = [](Streams&) {};
  };
  // Expected entries are listed in the order merge_differences returns them; an empty list means
  // the change must be ignored.
  const Case cases[] = {
      {"equal files", [](Streams&) {}, {}},
      {"duration and frame count", [](auto& s) { s[0].duration = "3.5"; s[0].nb_frames = "87"; s[1].duration = "3.4"; }, {}},
      {"disposition", [](auto& s) { s[0].disposition = StreamDisposition{0}; }, {}},
      {"a subtitle stream after the media", [](auto& s) { StreamInfo sub; sub.codec_type = "subtitle"; s.push_back(sub); }, {}},
      {"side data key order", [](auto& s) {
         // The parsed object lists its keys in another order than the base stream; no difference
         // is expected.
         s[0].side_data_list = std::vector<nlohmann::json>{
             nlohmann::json::parse(R"({"rotation":0,"side_data_type":"Display Matrix"})")};
       }, {}},
      // The average rate depends on where a stream copy cut the file.
      {"average frame rate of a shorter cut", [](auto& s) { s[0].avg_frame_rate = "921600/30721"; }, {}},
      {"cover art after the media, on one file only", [](auto& s) { s.push_back(cover_stream()); }, {}},
      {"cover art before the media moves the streams", [](auto& s) { s.insert(s.begin(), cover_stream()); },
       {{"stream_layout", "cover, video, audio", "video, audio", ""}}},
      {"an untyped stream before the media", [](auto& s) { s.insert(s.begin(), StreamInfo{}); },
       {{"stream_layout", "data, video, audio", "video, audio", ""}}},
      {"frame rate", [](auto& s) { s[0].r_frame_rate = "30/1"; }, {{"frame_rate", "30", "25", "video"}}},
      {"frame rate 30000/1001 after 30", [](auto& s) { s[0].r_frame_rate = "30000/1001"; },
       {{"frame_rate", "30000/1001", "30", "video"}}, [](auto& s) { s[0].r_frame_rate = "30/1"; }},
      {"picture size", [](auto& s) { s[0].width = 1920; s[0].height = 1080; },
       {{"width_height", "1920x1080", "1280x720", "video"}}},
      {"codec", [](auto& s) { s[0].codec_name = "hevc"; s[0].codec_tag_string = "hvc1"; },
       {{"codec", "hevc", "h264", "video"}}},
      {"codec tag only", [](auto& s) { s[0].codec_tag_string = "avc3"; },
       {{"codec", "h264 (avc3)", "h264 (avc1)", "video"}}},
      {"pixel format", [](auto& s) { s[0].pix_fmt = "yuv420p10le"; },
       {{"pixel_format", "yuv420p10le", "yuv420p", "video"}}},
      {"time base", [](auto& s) { s[0].time_base = "1/90000"; }, {{"time_base", "1/90000", "1/12800", "video"}}},
      {"profile", [](auto& s) { s[0].profile = "Main"; }, {{"profile", "Main", "High", "video"}}},
      {"level", [](auto& s) { s[0].level = 40; }, {{"profile", "High, level 4.0", "High, level 3.1", "video"}}},
      {"level absent", [](auto& s) { s[0].level.reset(); },
       {{"profile", "High, level none", "High, level 3.1", "video"}}},
      {"level zero vs absent", [](auto& s) { s[1].level = 0; },
       {{"profile", "none, level 0", "none, level none", "audio"}}},
      {"absent profile vs empty profile", [](auto& s) { s[1].profile = ""; }, {{"profile", "", "none", "audio"}}},
      {"separator inside a field", [](auto& s) { s[0].profile = "High:"; }, {{"profile", "High:", "High", "video"}}},
      {"sample rate", [](auto& s) { s[1].sample_rate = "44100"; }, {{"sample_rate", "44100", "48000", "audio"}}},
      {"sample format", [](auto& s) { s[1].sample_fmt = "s16"; }, {{"sample_format", "s16", "fltp", "audio"}}},
      // Another layout names its channel count already.
      {"audio layout 5.1 after stereo", [](auto& s) { s[1].channel_layout = "5.1(side)"; s[1].channels = 6; },
       {{"channel_layout", "5.1(side)", "stereo", "audio"}}},
      {"mono after stereo", [](auto& s) { s[1].channel_layout = "mono"; s[1].channels = 1; },
       {{"channel_layout", "mono", "stereo", "audio"}}},
      {"channel count under the same layout", [](auto& s) { s[1].channels = 1; },
       {{"channels", "1", "2", "audio"}}},
      {"channel count, no layout stated", [](auto& s) { s[1].channel_layout.reset(); s[1].channels = 6; },
       {{"channel_layout", "none", "stereo", "audio"}, {"channels", "6", "2", "audio"}}},
      {"codec setup data", [](auto& s) { s[0].extradata = "0000: 0164 0020"; },
       {{"codec_settings", "#6ff32638", "#37fb1cd5", "video"}}},
      {"rotation", [](auto& s) { s[0].side_data_list->at(0)["rotation"] = 90; },
       {{"side_data", "Display Matrix (rotation 90)", "Display Matrix (rotation 0)", "video"}}},
      {"side data absent", [](auto& s) { s[0].side_data_list.reset(); },
       {{"side_data", "none", "Display Matrix (rotation 0)", "video"}}},
      {"extra audio track", [](auto& s) { s.push_back(audio_stream()); },
       {{"stream_layout", "video, audio, audio", "video, audio", ""}}},
      {"second audio track differs", [](auto& s) { s[2].sample_rate = "22050"; },
       {{"sample_rate", "22050", "48000", "audio", 2}},
       [](auto& s) { s.push_back(audio_stream()); }},
      {"stream order", [](auto& s) { std::swap(s[0], s[1]); },
       {{"stream_layout", "audio, video", "video, audio", ""}}},
      {"no audio", [](auto& s) { s.pop_back(); }, {{"stream_layout", "video", "video, audio", ""}}},
      {"several at once", [](auto& s) { s[0].width = 640; s[0].height = 360; s[0].r_frame_rate = "50/1"; s[1].sample_rate = "44100"; },
       {{"width_height", "640x360", "1280x720", "video"},
        {"frame_rate", "50", "25", "video"},
        {"sample_rate", "44100", "48000", "audio"}}},
  };
  // other is copied from first after first's own change, so only c.other's change tells the two
  // apart.
  for (const auto& c : cases) {
    Streams first = {video_stream(), audio_stream()};
    c.first(first);
    Streams other = first;
    c.other(other);
    const auto got = merge_differences(probe_of(first), probe_of(other));
    // On a count mismatch, the found differences are printed as a comparison record for input 2,
    // with a placeholder name.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name << ": " << to_json({2, "x", got}).dump();
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].parameter, c.expected[i].parameter) << c.name;
      EXPECT_EQ(got[i].value, c.expected[i].value) << c.name;
      EXPECT_EQ(got[i].first, c.expected[i].first) << c.name;
      EXPECT_EQ(got[i].stream, c.expected[i].stream) << c.name;
      EXPECT_EQ(got[i].track, c.expected[i].track) << c.name;
      // A reported difference never shows the same value for both files.
      EXPECT_NE(got[i].value, got[i].first) << c.name;
    }
    // The comparison is symmetric in what it finds.
    EXPECT_EQ(merge_differences(probe_of(other), probe_of(first)).size(), got.size()) << c.name;
    // The signature tells the same files apart, and no others.
    EXPECT_EQ(media_fingerprint(first) == media_fingerprint(other), got.empty()) << c.name;
  }
}

// Compares three inputs against the first: one comparison per later input, and the third, an
// unchanged copy, yields an empty list. The record numbers inputs from 1, keeps only the file
// name, leaves out stream for the layout and track when it is 1. The 22050 Hz third stream, which
// has no counterpart in the first file, adds nothing beyond the layout entry.
TEST(MergeDifferences, RecordAndRefusal) {
  Streams first = {video_stream(), audio_stream()};
  Streams other = first;
  other[0].width = 1920;
  other[0].height = 1080;
  other[1].sample_rate = "44100";
  other.push_back(audio_stream());
  other[2].sample_rate = "22050";
  Streams third = first;

  const auto comparisons =
      compare_merge_inputs({"/m/a.mp4", "/m/b clip.mp4", "/m/c.mp4"}, {probe_of(first), probe_of(other), probe_of(third)});
  ASSERT_EQ(comparisons.size(), 2u);
  EXPECT_TRUE(comparisons[1].differences.empty());
  EXPECT_EQ(to_json(comparisons[0]).dump(),
            R"({"input":2,"name":"b clip.mp4","differences":[)"
            R"({"parameter":"stream_layout","value":"video, audio, audio","first":"video, audio"},)"
            R"({"parameter":"width_height","value":"1920x1080","first":"1280x720","stream":"video"},)"
            R"({"parameter":"sample_rate","value":"44100","first":"48000","stream":"audio"}]})");

  // The error carries the comparison's JSON as its details. Its full text is the message followed
  // by each difference as "stream parameter value (first input: first)", joined by "; ", with no
  // stream word for the layout.
  const Error e = merge_incompatible_error(comparisons[0]);
  EXPECT_EQ(e.code(), ErrorCode::MergeIncompatible);
  EXPECT_EQ(nlohmann::json::parse(e.details()), nlohmann::json::parse(to_json(comparisons[0]).dump()));
  EXPECT_EQ(e.full_text(),
            "input 2 differs in codec, dimensions, frame rate, sample rate, channel layout, or time base: "
            "stream_layout video, audio, audio (first input: video, audio); video width_height 1920x1080 "
            "(first input: 1280x720); audio sample_rate 44100 (first input: 48000)");
  // Wrapping keeps the details, as it keeps the code.
  EXPECT_EQ(e.context("merge failed").details(), e.details());
}

// With matching layouts, the second audio track is compared with the second, and its number
// appears in the JSON.
TEST(MergeDifferences, SecondTrackIsNumbered) {
  Streams first = {video_stream(), audio_stream(), audio_stream()};
  Streams other = first;
  other[2].channel_layout = "mono";
  const auto got = merge_differences(probe_of(first), probe_of(other));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(to_json(got[0]).dump(),
            R"({"parameter":"channel_layout","value":"mono","first":"stereo","stream":"audio","track":2})");
}

}  // namespace
}  // namespace tovalin::engine
