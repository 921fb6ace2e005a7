// The rules outputs are written by, without media: the last pictures of an encoder that holds
// them back, and the pack headers of MPEG-1 system streams.

#include "held_frames_flush.h"
#include "program_stream_packs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <numeric>
#include <string>
#include <vector>

namespace {

TFramePtr Picture(int64_t pts) {
  TFramePtr frame = MakeFrame();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 16;
  frame->height = 16;
  if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::bad_alloc();
  frame->pts = pts;
  return frame;
}

// What an encoder with a look-ahead of `held` pictures returns: one packet per picture once full.
struct TFakeEncoder {
  int Held;
  int Pending = 0;
  int Packets(bool picture) {
    if (!picture) return 0;
    if (Pending < Held) {
      ++Pending;
      return 0;
    }
    return 1;
  }
};

}  // namespace

TEST(HeldFramesFlush, PassesFramesStraightThroughForAnEncoderThatDrainsItself) {
  THeldFramesFlush flush(false, 2);
  TFramePtr frame = flush.Next(Picture(7));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->pts, 7);
  EXPECT_EQ(flush.Next(nullptr), nullptr);
  EXPECT_EQ(flush.Filler(), nullptr);
  EXPECT_TRUE(flush.Keep());
}

TEST(HeldFramesFlush, SendsTheLastPictureAsAPFrameThenFillsUntilEveryPictureIsOut) {
  for (int held : {0, 1, 2, 3}) {
    SCOPED_TRACE(held);
    THeldFramesFlush flush(true, held);
    TFakeEncoder encoder{held};
    std::vector<int64_t> sent;
    int kept = 0, dropped = 0;
    auto send = [&](TFramePtr frame, bool filler) {
      if (!filler) {
        flush.Sent();
        sent.push_back(frame->pts);
      }
      for (int i = encoder.Packets(frame != nullptr); i > 0; --i) (flush.Keep() ? kept : dropped)++;
    };
    for (int64_t pts = 0; pts < 10; ++pts)
      if (TFramePtr ready = flush.Next(Picture(pts))) send(std::move(ready), false);
    // One frame is held back until the end is known.
    EXPECT_EQ(sent.size(), 9u);
    TFramePtr last = flush.Next(nullptr);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->pts, 9);
    EXPECT_EQ(last->pict_type, AV_PICTURE_TYPE_P);
    send(std::move(last), false);
    int fillers = 0;
    while (TFramePtr filler = flush.Filler()) {
      EXPECT_EQ(filler->pts, 9 + ++fillers);
      send(std::move(filler), true);
    }
    EXPECT_EQ(fillers, held);
    EXPECT_EQ(kept, 10);
    EXPECT_EQ(dropped, 0);
  }
}

TEST(HeldFramesFlush, DropsThePacketsOfFillersAndStopsWhenTheEncoderNeverCatchesUp) {
  THeldFramesFlush flush(true, 1);
  TFramePtr first = flush.Next(Picture(0));
  EXPECT_EQ(first, nullptr);
  TFramePtr last = flush.Next(nullptr);
  ASSERT_TRUE(last);
  flush.Sent();
  // An encoder that gives nothing at all: the fillers end after its look-ahead and a margin.
  int fillers = 0;
  while (flush.Filler()) ++fillers;
  EXPECT_EQ(fillers, 3);
  // One packet is the picture's; a second could only be a filler's.
  EXPECT_TRUE(flush.Keep());
  EXPECT_FALSE(flush.Keep());
}

TEST(HeldFramesFlush, AnEmptyStreamSendsNothing) {
  THeldFramesFlush flush(true, 2);
  EXPECT_EQ(flush.Next(nullptr), nullptr);
  EXPECT_EQ(flush.Filler(), nullptr);
}

// The muxer spaces its pack headers every 2 * sum / packetSize / 8 packets (and at least one).
int64_t PacketsPerPack(const std::vector<int64_t>& rates, int packetSize) {
  int64_t sum = 0;
  for (int64_t rate : rates) sum += rate;
  return std::max<int64_t>(1, 2 * sum / packetSize / 8);
}

TEST(PackHeaderSpacing, TheMuxRateIsTheMuxersOwnForTheTrueRates) {
  // 850 kbit/s of MPEG-1 video and 224 kbit/s of MP2: the muxer itself wrote 2845 units of 400 bit/s.
  EXPECT_EQ(ProgramStreamMuxRate({850000, 224000}), 2845 * 400);
  EXPECT_EQ(ProgramStreamMuxRate({1000000}), (1000000 + 50000 + 10000 + 399) / 400 * 400);
  EXPECT_EQ(ProgramStreamMuxRate({30000, 12000}) % 400, 0);
}

TEST(PackHeaderSpacing, DeclaredRatesMakeOnePackPerPacketWhateverTheRatesAndPacketSize) {
  const std::vector<std::vector<int64_t>> cases = {
      {850000, 224000}, {6000000, 448000}, {30000, 12000}, {1, 1}, {50000000}, {400000, 128000, 64000}};
  for (int packetSize : {2048, 2324, 188, 20}) {
    for (const auto& rates : cases) {
      SCOPED_TRACE(::testing::PrintToString(rates) + " in packets of " + std::to_string(packetSize));
      std::vector<int64_t> declared = OnePackPerPacketRates(rates, packetSize);
      ASSERT_EQ(declared.size(), rates.size());
      for (int64_t rate : declared) EXPECT_GE(rate, 1);  // a 0 would make the muxer use its own stand-in
      EXPECT_EQ(PacketsPerPack(declared, packetSize), 1);
      // Spaced by the muxer's integer steps, not a hair under the next one.
      EXPECT_EQ(2 * (std::accumulate(declared.begin(), declared.end(), int64_t{0}) + 4 * packetSize) / packetSize / 8, 2);
    }
  }
}
