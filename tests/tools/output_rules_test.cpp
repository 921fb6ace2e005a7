// The rules outputs are written by, without media: the last pictures of an encoder that holds
// them back, the pack headers of MPEG-1 system streams, and MPEG-4 profiles and levels.

#include "held_frames_flush.h"
#include "mpeg4_levels.h"
#include "program_stream_packs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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

TEST(Mpeg4ProfileLevel, TheLowestLevelThatHoldsSizeRateAndBitrate) {
  struct TCase {
    int Width, Height;
    AVRational Rate;
    int64_t BitRate;
    bool Advanced;
    int Indication;
  };
  const TCase cases[] = {
      {176, 144, {15, 1}, 64000, false, 0x01},           // QCIF at 64 kbit/s: Simple L1
      {176, 144, {15, 1}, 64001, false, 0x02},           // a bit more: L2
      {320, 240, {25, 1}, 384000, false, 0x03},          // 7500 macroblocks/s: L3 up to 384 kbit/s
      {320, 240, {25, 1}, 800000, false, 0x04},          // L4a above it
      {640, 480, {30, 1}, 4000000, false, 0x04},         // 36000 macroblocks/s exactly: L4a
      {640, 480, {30000, 1001}, 1000000, false, 0x04},
      {640, 480, {31, 1}, 1000000, false, 0x05},         // more macroblocks a second: L5
      {720, 576, {25, 1}, 8000000, false, 0x05},         // D1
      {1280, 720, {30, 1}, 1000000, false, 0x06},        // 108000 macroblocks/s: L6
      {1280, 720, {60, 1}, 1000000, false, 0x06},        // beyond every level: the highest
      {1920, 1080, {25, 1}, 1000000, false, 0x06},
      {640, 480, {25, 1}, 0, false, 0x06},               // a constant quantizer bounds nothing
      {352, 288, {25, 1}, 768000, true, 0xF3},           // Advanced Simple L3
      {352, 288, {25, 1}, 1500000, true, 0xF7},          // L3b
      {352, 576, {25, 1}, 3000000, true, 0xF4},          // L4
      {640, 360, {25, 1}, 3260000, true, 0xF5},          // L5
      {1280, 720, {25, 1}, 1000000, true, 0xF5},         // beyond every level: the highest
  };
  for (const TCase& item : cases) {
    SCOPED_TRACE(std::to_string(item.Width) + "x" + std::to_string(item.Height) + " at " + std::to_string(item.BitRate));
    EXPECT_EQ(ChooseMpeg4ProfileLevel(item.Width, item.Height, item.Rate, item.BitRate, item.Advanced).Indication(),
              item.Indication);
  }
}

TEST(Mpeg4ProfileLevel, SetOnlyOnLibavcodecsOwnEncoderAndNeverOverAChoiceMade) {
  struct TFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
  };
  auto context = [](const char* name) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    std::unique_ptr<AVCodecContext, TFreer> encoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (encoder) {
      encoder->width = 1280;
      encoder->height = 720;
      encoder->framerate = {25, 1};
      encoder->bit_rate = 1000000;
    }
    return encoder;
  };
  auto plain = context("mpeg4");
  ASSERT_TRUE(plain);
  SetMpeg4ProfileLevel(plain.get());
  EXPECT_EQ(plain->profile, FF_PROFILE_MPEG4_SIMPLE);
  EXPECT_EQ(plain->level, 6);

  auto bFrames = context("mpeg4");
  bFrames->max_b_frames = 2;
  bFrames->width = 320;
  bFrames->height = 240;
  SetMpeg4ProfileLevel(bFrames.get());
  EXPECT_EQ(bFrames->profile, FF_PROFILE_MPEG4_ADVANCED_SIMPLE);
  EXPECT_EQ(bFrames->level, 7);  // 7500 macroblocks/s at 1 Mbit/s: above L3's 768 kbit/s, within L3b

  auto asked = context("mpeg4");
  asked->level = 3;
  SetMpeg4ProfileLevel(asked.get());
  EXPECT_EQ(asked->level, 3);
  EXPECT_EQ(asked->profile, FF_PROFILE_UNKNOWN);

  if (auto other = context("mpeg2video")) {
    SetMpeg4ProfileLevel(other.get());
    EXPECT_EQ(other->profile, FF_PROFILE_UNKNOWN);
    EXPECT_EQ(other->level, FF_LEVEL_UNKNOWN);
  }
}
