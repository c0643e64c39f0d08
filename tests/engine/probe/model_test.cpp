/*
 * Tests the parsed model of an ffprobe JSON report and the helpers around it. parse_probe_output
 * either accepts a whole report or refuses it, checked against a table of shapes. The accepted
 * ProbeOutput then answers media_kind, video, audio, duration and size, each fixed by its own
 * table with exact error texts. parse_rate, utf8_lossy and parse_u32 are tested directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/probe/model.hpp"
#include "engine/base/text.hpp"

namespace tovalin::engine {
namespace {

// A minimal valid report around one stream object.
std::string with_stream(const std::string& stream) {
  // Wraps one stream object in a report whose format section is valid, so a refused case can only
  // be refused because of the stream text.
  return R"({"format": {"format_name": "mov", "duration": "1.5", "size": "10"}, "streams": [)" + stream + "]}";
}

// A report text and whether parse_probe_output must accept it.
struct ParseCase {
  const char* name;
  std::string json;
  bool valid;
};

class ParseProbeOutput : public ::testing::TestWithParam<ParseCase> {};

// Only acceptance is compared. The streamed text shows the error when a case is refused
// unexpectedly, or "parsed" when a case that should be refused is accepted.
TEST_P(ParseProbeOutput, AcceptsOrRefusesTheWholeReport) {
  auto out = parse_probe_output(GetParam().json);
  EXPECT_EQ(out.ok(), GetParam().valid) << (out.ok() ? std::string("parsed") : out.error().full_text());
}

// Accepted: an empty format, nulls treated as absent, unknown keys, every modelled stream field
// (width 4294967295 and height 0 included), level at both int64 ends, and duplicate keys inside
// tags. Refused: anything but one JSON object with an object format, and wrong container types.
// Also refused: duplicate keys at the top level, in format, in any stream or in disposition.
// Integers that are strings, negative, fractional, written as 2.0 or out of range are refused, as
// are strings given as numbers and a numeric format duration.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseProbeOutput,
    ::testing::Values(
        // Valid shapes.
        ParseCase{"FormatOnly", R"({"format": {}})", true},
        ParseCase{"NullsAreAbsent", R"({"format": {"duration": null}, "streams": [{"width": null, "codec_type": null}]})",
                  true},
        ParseCase{"UnknownKeysIgnored", R"({"format": {"tags": {"a": 1}}, "chapters": [], "programs": [], "x": 1})",
                  true},
        ParseCase{"FullStream",
                  with_stream(R"({"codec_type": "video", "codec_name": "h264", "codec_tag_string": "avc1",
                       "profile": "High", "level": -99, "width": 4294967295, "height": 0, "pix_fmt": "yuv420p",
                       "r_frame_rate": "25/1", "avg_frame_rate": "25/1", "time_base": "1/12800",
                       "duration": "2.0", "nb_frames": "50", "sample_rate": "48000", "sample_fmt": "fltp",
                       "channel_layout": "stereo", "channels": 2, "extradata": "00000000: 0164",
                       "side_data_list": [{"side_data_type": "x"}, 3, "s"],
                       "disposition": {"default": 1, "attached_pic": 0}})"),
                  true},
        ParseCase{"LevelAtI64Limits", with_stream(R"({"level": 9223372036854775807})"), true},
        ParseCase{"LevelAtI64Min", with_stream(R"({"level": -9223372036854775808})"), true},
        // Duplicates in ignored nested values are tolerated (tags may repeat).
        ParseCase{"DuplicateInsideTags", with_stream(R"({"tags": {"title": "a", "title": "b"}})"), true},
        // Refused reports.
        ParseCase{"NotJson", "ffprobe says hello", false},
        ParseCase{"Empty", "", false},
        ParseCase{"TrailingGarbage", R"({"format": {}} x)", false},
        ParseCase{"NotAnObject", "[]", false},
        ParseCase{"MissingFormat", R"({"streams": []})", false},
        ParseCase{"NullFormat", R"({"format": null})", false},
        ParseCase{"FormatNotObject", R"({"format": "mp4"})", false},
        ParseCase{"StreamsNotArray", R"({"format": {}, "streams": {}})", false},
        ParseCase{"StreamNotObject", R"({"format": {}, "streams": [1]})", false},
        ParseCase{"DuplicateTopLevelKey", R"({"format": {}, "format": {}})", false},
        ParseCase{"DuplicateFormatKey", R"({"format": {"size": "1", "size": "2"}})", false},
        ParseCase{"DuplicateStreamKey", with_stream(R"({"codec_type": "video", "codec_type": "audio"})"), false},
        ParseCase{"DuplicateInSecondStream", R"({"format": {}, "streams": [{"width": 1}, {"width": 1, "width": 2}]})",
                  false},
        ParseCase{"DuplicateDispositionKey", with_stream(R"({"disposition": {"attached_pic": 0, "attached_pic": 1}})"),
                  false},
        ParseCase{"WidthAsString", with_stream(R"({"width": "320"})"), false},
        ParseCase{"WidthNegative", with_stream(R"({"width": -1})"), false},
        ParseCase{"WidthFractional", with_stream(R"({"width": 1.5})"), false},
        ParseCase{"WidthWholeFloat", with_stream(R"({"width": 2.0})"), false},
        ParseCase{"WidthAboveU32", with_stream(R"({"width": 4294967296})"), false},
        ParseCase{"ChannelsAboveU64", with_stream(R"({"channels": 18446744073709551616})"), false},
        ParseCase{"LevelAboveI64", with_stream(R"({"level": 9223372036854775808})"), false},
        ParseCase{"LevelFractional", with_stream(R"({"level": 4.1})"), false},
        ParseCase{"CodecNameNumber", with_stream(R"({"codec_name": 264})"), false},
        ParseCase{"FormatDurationNumber", R"({"format": {"duration": 1.5}})", false},
        ParseCase{"SideDataNotArray", with_stream(R"({"side_data_list": {}})"), false},
        ParseCase{"DispositionNotObject", with_stream(R"({"disposition": 1})"), false},
        ParseCase{"AttachedPicAsString", with_stream(R"({"disposition": {"attached_pic": "1"}})"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks that parsed values land in the model. level keeps its sign, attached_pic 1 makes
// is_attached_picture true, and side_data_list keeps its raw JSON entries. A stream without
// disposition has no disposition and is not an attached picture.
TEST(ParseProbeOutputFields, ReadsTheModel) {
  auto out = parse_probe_output(R"({"format": {"format_name": "mov,mp4", "duration": "2.5", "size": "1234"},
      "streams": [{"codec_type": "video", "width": 320, "height": 240, "level": -3, "avg_frame_rate": "25/1",
                   "side_data_list": [{"a": [1, 2]}], "disposition": {"attached_pic": 1}},
                  {"codec_type": "audio", "channels": 2, "sample_rate": "48000"}]})");
  ASSERT_TRUE(out.ok()) << out.error().full_text();
  EXPECT_EQ(out->format.format_name, "mov,mp4");
  ASSERT_EQ(out->streams.size(), 2u);
  const auto& v = out->streams[0];
  EXPECT_EQ(v.width, 320u);
  EXPECT_EQ(v.level, -3);
  EXPECT_TRUE(v.is_attached_picture());
  ASSERT_TRUE(v.side_data_list.has_value());
  EXPECT_EQ((*v.side_data_list)[0], nlohmann::json::parse(R"({"a": [1, 2]})"));
  EXPECT_FALSE(out->streams[1].disposition.has_value());
  EXPECT_FALSE(out->streams[1].is_attached_picture());
  EXPECT_EQ(out->streams[1].channels, 2u);
}

// Without a streams key the list is empty rather than an error, and media_kind then reports that
// no usable stream exists.
TEST(ParseProbeOutputFields, MissingStreamsIsEmpty) {
  auto out = parse_probe_output(R"({"format": {}})");
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->streams.empty());
  auto kind = out->media_kind();
  ASSERT_FALSE(kind.ok());
  EXPECT_EQ(kind.error().full_text(), "input has no usable video or audio stream");
}

// Builds a report from stream and format JSON fragments. An invalid fragment records a failure and
// yields a default ProbeOutput.
ProbeOutput report(const std::string& streams, const std::string& format = "{}") {
  auto out = parse_probe_output(R"({"format": )" + format + R"(, "streams": )" + streams + "}");
  EXPECT_TRUE(out.ok()) << out.error().full_text();
  return out.ok() ? *out : ProbeOutput{};
}

// A stream list, the expected kind, and the indices that video() and audio() should point at.
struct KindCase {
  const char* name;
  std::string streams;
  std::optional<MediaKind> kind;
  int video_index;  // -1: none
  int audio_index;
};

class Accessors : public ::testing::TestWithParam<KindCase> {};

TEST_P(Accessors, KindAndFirstStreams) {
  const auto& c = GetParam();
  auto out = report(c.streams);
  auto kind = out.media_kind();
  if (c.kind) {
    ASSERT_TRUE(kind.ok()) << kind.error().full_text();
    EXPECT_EQ(*kind, *c.kind);
  } else {
    ASSERT_FALSE(kind.ok());
    EXPECT_EQ(kind.error().full_text(), "input has no usable video or audio stream");
  }
  EXPECT_EQ(out.video(), c.video_index < 0 ? nullptr : &out.streams[c.video_index]);
  EXPECT_EQ(out.audio(), c.audio_index < 0 ? nullptr : &out.streams[c.audio_index]);
}

// Video wins over audio whatever the order. A video stream with any nonzero attached_pic, 2
// included, counts as neither video() nor video kind: cover art plus audio is audio, and cover art
// alone has no kind. codec_type matching is case sensitive. With several streams of one type, the
// first one is picked.
INSTANTIATE_TEST_SUITE_P(
    Cases, Accessors,
    ::testing::Values(
        KindCase{"VideoAndAudio", R"([{"codec_type": "audio"}, {"codec_type": "video"}])", MediaKind::Video, 1, 0},
        KindCase{"CoverArtAndAudio", R"([{"codec_type": "video", "disposition": {"attached_pic": 1}},
                                         {"codec_type": "audio"}])",
                 MediaKind::Audio, -1, 1},
        KindCase{"CoverArtOnly", R"([{"codec_type": "video", "disposition": {"attached_pic": 1}}])", std::nullopt, -1,
                 -1},
        KindCase{"CoverArtThenVideo", R"([{"codec_type": "video", "disposition": {"attached_pic": 2}},
                                          {"codec_type": "video", "disposition": {"attached_pic": 0}}])",
                 MediaKind::Video, 1, -1},
        KindCase{"CaseSensitive", R"([{"codec_type": "Video"}, {"codec_type": "AUDIO"}])", std::nullopt, -1, -1},
        KindCase{"SubtitleAndData", R"([{"codec_type": "subtitle"}, {"codec_type": "data"}, {}])", std::nullopt, -1,
                 -1},
        KindCase{"FirstOfEach", R"([{"codec_type": "audio"}, {"codec_type": "audio"}, {"codec_type": "video"},
                                    {"codec_type": "video"}])",
                 MediaKind::Video, 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A format fragment with the expected seconds, or no seconds and the exact error text.
struct DurationCase {
  const char* name;
  std::string format;
  std::optional<double> seconds;  // none: error
  std::string error;
};

class Duration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(Duration, ParsesOrNamesTheProblem) {
  const auto& c = GetParam();
  // No streams are given, so duration() has only the format's figure to go on.
  auto d = report("[]", c.format).duration();
  if (c.seconds) {
    ASSERT_TRUE(d.ok()) << d.error().full_text();
    // NaN never equals itself, so the NaN case is checked with isnan; every other value is
    // compared exactly.
    if (std::isnan(*c.seconds)) {
      EXPECT_TRUE(std::isnan(*d));
    } else {
      EXPECT_EQ(*d, *c.seconds);
    }
  } else {
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().full_text(), c.error);
  }
}

// The expected result both for "inf" and for the overflowing "1e999".
constexpr double kInf = std::numeric_limits<double>::infinity();

// Accepted text follows float-literal rules, with a leading plus or dot, exponents, inf and NaN;
// 1e999 overflows to infinity rather than failing. N/A, a leading space, hex and the empty string
// are refused, with the parser's reason appended.
INSTANTIATE_TEST_SUITE_P(
    Cases, Duration,
    ::testing::Values(
        DurationCase{"Decimal", R"({"duration": "12.345"})", 12.345, ""},
        DurationCase{"Exponent", R"({"duration": "1e2"})", 100.0, ""},
        DurationCase{"PlusSign", R"({"duration": "+3"})", 3.0, ""},
        DurationCase{"LeadingDot", R"({"duration": ".5"})", 0.5, ""},
        DurationCase{"Infinity", R"({"duration": "inf"})", kInf, ""},
        DurationCase{"Overflow", R"({"duration": "1e999"})", kInf, ""},
        DurationCase{"NaN", R"({"duration": "NaN"})", std::numeric_limits<double>::quiet_NaN(), ""},
        DurationCase{"Missing", R"({})", std::nullopt, "ffprobe did not report media duration"},
        DurationCase{"NotAvailable", R"({"duration": "N/A"})", std::nullopt,
                     "ffprobe returned an invalid media duration: invalid float literal"},
        DurationCase{"Space", R"({"duration": " 1"})", std::nullopt,
                     "ffprobe returned an invalid media duration: invalid float literal"},
        DurationCase{"Hex", R"({"duration": "0x10"})", std::nullopt,
                     "ffprobe returned an invalid media duration: invalid float literal"},
        DurationCase{"Empty", R"({"duration": ""})", std::nullopt,
                     "ffprobe returned an invalid media duration: cannot parse float from empty string"}),
    [](const auto& info) { return std::string(info.param.name); });

// The container says 9 s. Only the first case, where a subtitle track runs to 9 s over 5 s of
// video and 4.98 s of audio, yields 5.0, the longer media stream. A 5.1 s data track, no extra
// track, or a media stream without a duration all leave the container's 9.0.
TEST(DurationOfMedia, ATrackPastTheAudioAndVideoDoesNotCount) {
  const std::string format = R"({"duration": "9.000000"})";
  const std::string av = R"({"codec_type": "video", "duration": "5.0"}, {"codec_type": "audio", "duration": "4.98"})";
  struct Case {
    std::string streams;
    double seconds;
  } cases[] = {
      // A caption shown until 9 s on 5 s of picture and sound.
      {"[" + av + R"(, {"codec_type": "subtitle", "duration": "9.0"}])", 5.0},
      // A data track as long as the media, or no other track: the container's figure.
      {"[" + av + R"(, {"codec_type": "data", "duration": "5.1"}])", 9.0},
      {"[" + av + "]", 9.0},
      // A media stream without a stated length: nothing to judge by.
      {R"([{"codec_type": "video"}, {"codec_type": "subtitle", "duration": "9.0"}])", 9.0},
  };
  for (const auto& c : cases) {
    auto d = report(c.streams, format).duration();
    ASSERT_TRUE(d.ok()) << c.streams;
    // The expected values are exact decimals, but EXPECT_DOUBLE_EQ still tolerates a few ULPs from
    // float parsing.
    EXPECT_DOUBLE_EQ(*d, c.seconds) << c.streams;
  }
}

// A format fragment with the expected byte count, or no count and the exact error text.
struct SizeCase {
  const char* name;
  std::string format;
  std::optional<std::uint64_t> bytes;
  std::string error;
};

class Size : public ::testing::TestWithParam<SizeCase> {};

TEST_P(Size, ParsesOrNamesTheProblem) {
  const auto& c = GetParam();
  // size() is read from the format's size string; the stream list is empty.
  auto s = report("[]", c.format).size();
  if (c.bytes) {
    ASSERT_TRUE(s.ok()) << s.error().full_text();
    EXPECT_EQ(*s, *c.bytes);
  } else {
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().full_text(), c.error);
  }
}

// Size text is an unsigned 64-bit integer. A plus sign is allowed, and 18446744073709551615 is the
// largest accepted value. One more than that, a minus sign, a decimal point or empty text fail,
// with the integer parser's reason appended.
INSTANTIATE_TEST_SUITE_P(
    Cases, Size,
    ::testing::Values(
        SizeCase{"Plain", R"({"size": "1048576"})", 1048576u, ""},
        SizeCase{"Plus", R"({"size": "+7"})", 7u, ""},
        SizeCase{"Max", R"({"size": "18446744073709551615"})", 18446744073709551615u, ""},
        SizeCase{"Missing", R"({})", std::nullopt, "ffprobe did not report file size"},
        SizeCase{"Overflow", R"({"size": "18446744073709551616"})", std::nullopt,
                 "ffprobe returned an invalid file size: number too large to fit in target type"},
        SizeCase{"Negative", R"({"size": "-1"})", std::nullopt,
                 "ffprobe returned an invalid file size: invalid digit found in string"},
        SizeCase{"Fraction", R"({"size": "1.0"})", std::nullopt,
                 "ffprobe returned an invalid file size: invalid digit found in string"},
        SizeCase{"Empty", R"({"size": ""})", std::nullopt,
                 "ffprobe returned an invalid file size: cannot parse integer from empty string"}),
    [](const auto& info) { return std::string(info.param.name); });

// Rate text, which may be absent, with the expected quotient or the exact error text.
struct RateCase {
  const char* name;
  std::optional<std::string> text;
  std::optional<double> rate;
  std::string error;
};

class ParseRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(ParseRate, ParsesOrNamesTheProblem) {
  const auto& c = GetParam();
  // parse_rate takes the optional text itself, so absence is its own error here, whereas
  // video_info in media_test turns each of these failures into no rate.
  auto r = parse_rate(c.text);
  if (c.rate) {
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_DOUBLE_EQ(*r, *c.rate);
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), c.error);
  }
}

// A rate is numerator/denominator with each side a float, so 2.5/0.5 gives 5.0. The text is split
// at the first slash, which is why 1/2/3 fails on the denominator 2/3. A zero denominator is
// refused with its own message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRate,
    ::testing::Values(
        RateCase{"Ntsc", "30000/1001", 30000.0 / 1001.0, ""},
        RateCase{"Whole", "25/1", 25.0, ""},
        RateCase{"Decimals", "2.5/0.5", 5.0, ""},
        RateCase{"Absent", std::nullopt, std::nullopt, "ffprobe did not report a frame rate"},
        RateCase{"NoSlash", "25", std::nullopt, "ffprobe returned an invalid frame rate"},
        RateCase{"ZeroOverZero", "0/0", std::nullopt, "frame-rate denominator is zero"},
        RateCase{"BadNumerator", "x/1", std::nullopt, "invalid frame-rate numerator: invalid float literal"},
        RateCase{"EmptyNumerator", "/1", std::nullopt,
                 "invalid frame-rate numerator: cannot parse float from empty string"},
        RateCase{"BadDenominator", "1/y", std::nullopt, "invalid frame-rate denominator: invalid float literal"},
        RateCase{"SecondSlashInDenominator", "1/2/3", std::nullopt,
                 "invalid frame-rate denominator: invalid float literal"}),
    [](const auto& info) { return std::string(info.param.name); });

// Valid UTF-8, with two- and three-byte characters and an embedded NUL, passes unchanged. Each
// invalid sequence becomes the UTF-8 encoding of U+FFFD.
TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  EXPECT_EQ(utf8_lossy("plain"), "plain");
  EXPECT_EQ(utf8_lossy("caf\xC3\xA9 \xE4\xB8\xAD"), "caf\xC3\xA9 \xE4\xB8\xAD");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one replacement, not two.
  EXPECT_EQ(utf8_lossy("a\xE4\xB8"), "a\xEF\xBF\xBD");
  // Encoded surrogates and overlong forms are invalid byte by byte.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // The string is built with an explicit length of 2 so that the NUL byte is kept; a plain literal
  // would end at it.
  EXPECT_EQ(utf8_lossy(std::string("\0x", 2)), std::string("\0x", 2));
}

// parse_u32 accepts up to 4294967295 and reports overflow and a lone plus sign with distinct
// messages, the same texts that appear inside the size errors.
TEST(ParseU32, RangeLimit) {
  EXPECT_EQ(*parse_u32("4294967295"), 4294967295u);
  EXPECT_EQ(parse_u32("4294967296").error().full_text(), "number too large to fit in target type");
  EXPECT_EQ(parse_u32("+").error().full_text(), "invalid digit found in string");
}

}  // namespace
}  // namespace tovalin::engine
