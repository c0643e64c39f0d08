#include "engine/operations/exact_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/operations/exact.hpp"

namespace tovalin::engine {
namespace {

// Streams written as one letter per packet in decoding order, each frame
// 1 s long: 'I' an IDR, 'K' a key frame that is no IDR (an open group's
// recovery point), 'P' a frame shown in decoding order, and digits a frame
// shown that many places after its decoding position ("3" decoded now, shown
// 3 frames later), which is how B-frames reorder.
ExactIndex stream(const std::string& pattern) {
  ExactIndex index;
  std::vector<double> shown(pattern.size());
  for (std::size_t k = 0; k < pattern.size(); ++k) shown[k] = static_cast<double>(k);
  // A reordered frame swaps presentation places with the frames after it.
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    const char c = pattern[k];
    if (c >= '1' && c <= '9') {
      const std::size_t d = static_cast<std::size_t>(c - '0');
      const double mine = shown[k];
      for (std::size_t j = k + 1; j <= k + d && j < pattern.size(); ++j) shown[j] -= 1;
      shown[k] = mine + static_cast<double>(d);
    }
  }
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    index.packets.push_back({shown[k], 1.0, pattern[k] == 'I'});
  }
  return index;
}

// A part's pieces as text: "E0-3 C3-8" (kind, first frame, end frame).
std::string layout(const std::vector<ExactPart>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += " | ";
    for (std::size_t j = 0; j < part.pieces.size(); ++j) {
      const auto& p = part.pieces[j];
      if (j) out += " ";
      out += (p.kind == PieceKind::Copy ? "C" : "E") + std::to_string(p.first_frame) + "-" +
             std::to_string(p.first_frame + p.frames);
    }
  }
  return out;
}

TEST(ExactPlan, PiecesFollowTheJointsTheStreamOffers) {
  struct Case {
    const char* name;
    std::string pattern;
    std::vector<double> cuts;
    std::string expected;
  };
  const Case cases[] = {
      // Without reordering every decoding prefix is a presentation prefix:
      // only the heads are re-encoded.
      {"closed groups, no B-frames", "IPPPPIPPPPIPPPP", {3, 7}, "C0-3 | E3-5 C5-7 | E7-10 C10-15"},
      // B-frames: the frame before the next cut is decoded after a later
      // one, so the tail is re-encoded.
      {"B-frames", "I1PPPI2PPPPI1PPP", {7}, "C0-6 E6-7 | E7-11 C11-16"},
      {"cut on the joint", "IPPPIPPP", {4}, "C0-4 | C4-8"},
      // An open group's recovery points are no joints.
      {"open groups", "IPPPKPPPKPPP", {6}, "C0-6 | E6-12"},
      {"one key frame", "IPPPPPPP", {2, 5}, "C0-2 | E2-5 | E5-8"},
      // A part without any joint is re-encoded whole.
      {"sparse key frames", "IPPPPPPPPPIPPP", {3, 6}, "C0-3 | E3-6 | E6-10 C10-14"},
      // An IDR whose leading frame (decoded after it, shown before) belongs
      // to the group before is no joint.
      {"leading pictures", "IPPPIPPP", {}, "C0-8"},
  };
  for (const auto& c : cases) {
    auto parts = plan_exact_parts(stream(c.pattern), c.cuts);
    ASSERT_TRUE(parts.ok()) << c.name << ": " << parts.error().full_text();
    EXPECT_EQ(layout(*parts), c.expected) << c.name;
  }
  // The IDR at decoding position 4 has a frame after it that shows before it.
  ExactIndex leading = stream("IPPPIPPP");
  leading.packets[5].pts = 3.5;
  EXPECT_EQ(joint_positions(leading), std::vector<std::size_t>{0});
}

TEST(ExactPlan, CutsMoveToTheNearestFrameAndNeverEmptyAPart) {
  const ExactIndex index = stream("IPPPPIPPPP");
  auto close = plan_exact_parts(index, {2.4, 2.6});
  ASSERT_TRUE(close.ok());
  EXPECT_EQ((*close)[1].frames, 1u);
  auto nearest = plan_exact_parts(index, {2.4, 6.6});
  ASSERT_TRUE(nearest.ok());
  EXPECT_EQ((*nearest)[1].first_frame, 2u);
  EXPECT_EQ((*nearest)[2].first_frame, 7u);
  EXPECT_FALSE(plan_exact_parts(index, {2.4, 2.45}).ok());
  EXPECT_FALSE(plan_exact_parts(index, {0.2}).ok());
}

TEST(ExactPlan, ReencodedSpansJoinATailToTheNextHead) {
  auto parts = plan_exact_parts(stream("I1PPPI2PPPPI1PPP"), {7});
  ASSERT_TRUE(parts.ok());
  const auto spans = reencoded_spans(*parts);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_DOUBLE_EQ(spans[0].start, 6);
  EXPECT_DOUBLE_EQ(spans[0].end, 11);
  EXPECT_DOUBLE_EQ(reencoded_seconds(*parts), 5);
}

TEST(ExactPlan, ReadsThePacketListingAndTheIdrTimes) {
  const std::string listing =
      "packet|pts=0|duration=512\npacket|pts=1536|duration=512\npacket|pts=512|duration=512\n"
      "packet|pts=1024|duration=512\npacket|pts=2048|duration=512\nstream|has_b_frames=2|time_base=1/12800\n";
  auto index = parse_exact_index(listing, {0.0, 0.16}, 0.04);
  ASSERT_TRUE(index.ok()) << index.error().full_text();
  EXPECT_EQ(index->reorder_depth, 2);
  ASSERT_EQ(index->packets.size(), 5u);
  EXPECT_TRUE(index->packets[0].idr);
  EXPECT_FALSE(index->packets[1].idr);
  EXPECT_TRUE(index->packets[4].idr);
  EXPECT_DOUBLE_EQ(index->packets[1].pts, 0.12 - 0.04);
  EXPECT_FALSE(parse_exact_index("packet|pts=N/A|duration=1\nstream|time_base=1/25\n", {}, 0).ok());
  EXPECT_FALSE(parse_exact_index("packet|pts=1|duration=1\n", {}, 0).ok());

  auto idr = parse_framecrc_times("#tb 0: 1/12800\n#media_type 0: video\n0,      -1024,          0,      512,     2462, 0x6600b957\n0, 11776, 12800, 512, 20, 0x1\n");
  ASSERT_TRUE(idr.ok());
  EXPECT_EQ(*idr, (std::vector<double>{0.0, 1.0}));
}

TEST(ExactPlan, ReadsParameterSetIdentifiers) {
  // An SPS and a PPS written with identifier 1, and the usual 0.
  const std::string sps1("\x67\x64\x00\x0b\x4b\x36\x50", 7);
  const std::string pps1("\x68\x4a\xbe\x3c\xb2", 5);
  const std::string sps0("\x67\x64\x00\x0b\xac\xd9", 6);
  const std::string pps0("\x68\xeb\xe3\xcb", 4);
  EXPECT_EQ(parameter_set_id(sps1, true), 1u);
  EXPECT_EQ(parameter_set_id(pps1, false), 1u);
  EXPECT_EQ(parameter_set_id(sps0, true), 0u);
  EXPECT_EQ(parameter_set_id(pps0, false), 0u);
  EXPECT_FALSE(parameter_set_id(std::string("\x67\x64", 2), true));
}

}  // namespace
}  // namespace tovalin::engine
