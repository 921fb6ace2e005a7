// The transcoding core's stages that need no media: the bounded frame queue between the
// decoding thread and an encoding thread, and the pure decisions an encoder is opened with.

#include "encoder_worker.h"
#include "sound_end_cut.h"
#include "frame_queue.h"
#include "muxer.h"
#include "encoder_choices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

TFramePtr Numbered(int64_t number) {
  TFramePtr frame = MakeFrame();
  frame->pts = number;
  return frame;
}

int64_t PopNumber(TFrameQueue& queue) {
  TFramePtr frame;
  EXPECT_TRUE(queue.Pop(frame));
  return frame ? frame->pts : -1;
}

}  // namespace

TEST(FrameQueue, TheEndMarkerComesOutAfterEveryFrameInOrder) {
  TFrameQueue queue(VideoQueueFrames);
  std::thread producer([&] {
    for (int64_t i = 0; i < 100; ++i) ASSERT_TRUE(queue.Push(Numbered(i)));
    ASSERT_TRUE(queue.Push(nullptr));
  });
  for (int64_t i = 0; i < 100; ++i) EXPECT_EQ(PopNumber(queue), i);
  TFramePtr end = Numbered(-5);
  EXPECT_TRUE(queue.Pop(end));
  EXPECT_EQ(end, nullptr);
  producer.join();
}

TEST(FrameQueue, AFullQueueHoldsTheProducerUntilAFrameLeaves) {
  TFrameQueue queue(2);
  ASSERT_TRUE(queue.Push(Numbered(1)));
  ASSERT_TRUE(queue.Push(Numbered(2)));
  std::atomic<bool> thirdIn{false};
  std::thread producer([&] {
    EXPECT_TRUE(queue.Push(Numbered(3)));
    thirdIn = true;
  });
  // Whatever the timing, the third frame cannot be in before one has left.
  EXPECT_FALSE(thirdIn.load());
  EXPECT_EQ(PopNumber(queue), 1);
  producer.join();
  EXPECT_TRUE(thirdIn.load());
  EXPECT_EQ(PopNumber(queue), 2);
  EXPECT_EQ(PopNumber(queue), 3);
}

TEST(FrameQueue, AbortReleasesAWaitingProducerAndConsumerForGood) {
  TFrameQueue full(1);
  ASSERT_TRUE(full.Push(Numbered(1)));
  std::atomic<int> producerResult{-1};
  std::thread producer([&] { producerResult = full.Push(Numbered(2)) ? 1 : 0; });
  TFrameQueue empty(AudioQueueFrames);
  std::atomic<int> consumerResult{-1};
  std::thread consumer([&] {
    TFramePtr frame;
    consumerResult = empty.Pop(frame) ? 1 : 0;
  });
  full.Abort();
  empty.Abort();
  producer.join();
  consumer.join();
  EXPECT_EQ(producerResult.load(), 0);
  EXPECT_EQ(consumerResult.load(), 0);
  // Aborted stays aborted, even with frames still inside.
  TFramePtr frame;
  EXPECT_FALSE(full.Pop(frame));
  EXPECT_FALSE(full.Push(Numbered(3)));
}

TEST(StageDecisions, NearestRateAndTheEncodersRate) {
  EXPECT_EQ(av_cmp_q(NearestRate({2997, 100}, StandardMpegRates, std::size(StandardMpegRates)), AVRational{30000, 1001}), 0);
  EXPECT_EQ(av_cmp_q(NearestRate({15, 1}, StandardMpegRates, std::size(StandardMpegRates)), AVRational{24000, 1001}), 0);
  const AVCodec* mpeg1 = avcodec_find_encoder_by_name("mpeg1video");
  const AVCodec* mpeg4 = avcodec_find_encoder_by_name("mpeg4");
  ASSERT_TRUE(mpeg1 && mpeg4);
  const struct {
    const AVCodec* Codec;
    AVRational Wanted, Average, Expected;
  } cases[] = {
      {mpeg1, {2997, 100}, {25, 1}, {30000, 1001}},      // MPEG-1 takes only its own list
      {mpeg1, {12, 1}, {25, 1}, {24000, 1001}},
      {mpeg4, {30000, 1001}, {25, 1}, {30000, 1001}},    // others keep an exact NTSC rate
      {mpeg4, {1, 59726889}, {24, 1}, {24, 1}},          // a damaged rate: the stream's average
      {mpeg4, {1, 59726889}, {0, 0}, {25, 1}},           // neither: 25
  };
  for (const auto& c : cases) {
    AVRational rate = EncoderFrameRate(c.Wanted, c.Average, c.Codec);
    EXPECT_EQ(rate.num, c.Expected.num) << c.Codec->name << " " << c.Wanted.num << "/" << c.Wanted.den;
    EXPECT_EQ(rate.den, c.Expected.den) << c.Codec->name << " " << c.Wanted.num << "/" << c.Wanted.den;
  }
  // MPEG-4 part 2 takes time bases of 16 bits: a finer rate becomes the nearest such fraction.
  AVRational fine = EncoderFrameRate({300007, 10007}, {25, 1}, mpeg4);
  EXPECT_LE(fine.num, 65535);
  EXPECT_LE(fine.den, 65535);
  EXPECT_NEAR(av_q2d(fine), 300007.0 / 10007, 1e-6);
  EXPECT_FALSE(PlausibleRate({0, 1}));
  EXPECT_FALSE(PlausibleRate({241, 1}));
  EXPECT_TRUE(PlausibleRate({240, 1}));
}

TEST(StageDecisions, ThreadCounts) {
  const double hd = 1920.0 * 1080 * 25, sd = 640.0 * 480 * 25, small = 640.0 * 360 * 25;
  const double dense = 0.2, flat = 0.004;  // bits per pixel: a phone's video, a screen recording
  struct TCase {
    double Source, Output, BitsPerPixel;
    int Cores, Threads;
  };
  const TCase cases[] = {
      // A much smaller output leaves the decoder every core (0), whatever the source.
      {hd, small, flat, 8, 0},
      {hd, small, dense, 2, 0},
      // Otherwise a dense source's decoding takes every core, a flat one's leaves one to the encoder.
      {sd, sd, dense, 2, 2},
      {sd, sd, dense, 8, 8},
      {sd, sd, DenseSourceBitsPerPixel, 2, 2},
      {sd, sd, flat, 2, 1},
      {sd, sd, flat, 8, 7},
      {sd, sd, 0, 2, 1},  // no bitrate known
      {sd, sd, dense, 1, 1},
      {sd, sd, flat, 1, 1},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(DecoderThreadCount(c.Source, c.Output, c.BitsPerPixel, c.Cores), c.Threads)
        << c.BitsPerPixel << " bits per pixel on " << c.Cores << " cores";
  EXPECT_EQ(VideoEncoderThreadCount(2), 1);
  EXPECT_EQ(VideoEncoderThreadCount(8), 6);
}

TEST(StageDecisions, SoundLayoutsRatesAndFormats) {
  const AVCodec* mp2 = avcodec_find_encoder_by_name("mp2");
  ASSERT_TRUE(mp2);
  EXPECT_EQ(EncoderSampleRate(0, nullptr), 44100);
  EXPECT_EQ(EncoderSampleRate(22050, nullptr), 22050);
  EXPECT_EQ(EncoderSampleRate(8000, mp2->supported_samplerates), 16000);
  EXPECT_EQ(EncoderSampleRate(48000, mp2->supported_samplerates), 48000);
  EXPECT_EQ(EncoderSampleFormat(mp2->sample_fmts, AV_SAMPLE_FMT_FLTP), AV_SAMPLE_FMT_S16);
  EXPECT_EQ(EncoderSampleFormat(nullptr, AV_SAMPLE_FMT_FLTP), AV_SAMPLE_FMT_FLTP);

  const AVChannelLayout surround = AV_CHANNEL_LAYOUT_5POINT1;
  const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  const struct {
    int Requested;
    const AVChannelLayout* Source;
    const AVChannelLayout* Supported;
    int Channels;
  } cases[] = {
      {0, &surround, mp2->ch_layouts, 2},  // more than the encoder takes: a down-mix to stereo
      {0, &mono, mp2->ch_layouts, 1},
      {1, &stereo, mp2->ch_layouts, 1},
      {0, &surround, nullptr, 6},          // an encoder that states nothing takes the source's
      {4, &stereo, nullptr, 4},
  };
  for (const auto& c : cases) {
    AVChannelLayout layout;
    EncoderChannelLayout(c.Requested, *c.Source, c.Supported, &layout);
    EXPECT_EQ(layout.nb_channels, c.Channels) << c.Requested << " of " << c.Source->nb_channels;
    av_channel_layout_uninit(&layout);
  }
}

// Encoders that state no layouts or rates but refuse most: WMA (two channels, 48 kHz at most),
// libopus (Vorbis's orders: 5.1 with back speakers); and AC-3, which holds 5.1 of a 7.1 film.
TEST(StageDecisions, FilmSoundIntoEncodersThatTakeLess) {
  const AVCodec* wma = avcodec_find_encoder_by_name("wmav2");
  const AVCodec* opus = avcodec_find_encoder_by_name("libopus");
  const AVCodec* ac3 = avcodec_find_encoder_by_name("ac3");
  ASSERT_TRUE(wma && opus && ac3);
  EXPECT_EQ(EncoderSampleRate(96000, wma->supported_samplerates, HighestSampleRate(wma)), 48000);
  EXPECT_EQ(EncoderSampleRate(22050, wma->supported_samplerates, HighestSampleRate(wma)), 22050);
  EXPECT_EQ(EncoderSampleRate(96000, ac3->supported_samplerates, HighestSampleRate(ac3)), 48000);
  EXPECT_EQ(HighestSampleRate(opus), 0);
  EXPECT_EQ(EncoderChannelLayouts(ac3), ac3->ch_layouts);
  EXPECT_EQ(EncoderChannelLayouts(avcodec_find_encoder_by_name("aac")), nullptr);  // any layout goes

  const AVChannelLayout side51 = AV_CHANNEL_LAYOUT_5POINT1, back51 = AV_CHANNEL_LAYOUT_5POINT1_BACK;
  const AVChannelLayout seven1 = AV_CHANNEL_LAYOUT_7POINT1, stereo = AV_CHANNEL_LAYOUT_STEREO;
  const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  const struct {
    const AVChannelLayout* Source;
    const AVCodec* Encoder;
    const AVChannelLayout* Expected;
  } cases[] = {
      {&side51, wma, &stereo},  {&seven1, wma, &stereo}, {&mono, wma, &mono},
      {&side51, opus, &back51}, {&seven1, opus, &back51}, {&stereo, opus, &stereo},
      {&seven1, ac3, &side51},  {&side51, ac3, &side51},
  };
  for (const auto& c : cases) {
    AVChannelLayout layout;
    EncoderChannelLayout(0, *c.Source, EncoderChannelLayouts(c.Encoder), &layout);
    char got[64] = {}, source[64] = {};
    av_channel_layout_describe(&layout, got, sizeof got);
    av_channel_layout_describe(c.Source, source, sizeof source);
    EXPECT_EQ(av_channel_layout_compare(&layout, c.Expected), 0) << source << " into " << c.Encoder->name << ": " << got;
    av_channel_layout_uninit(&layout);
  }
}

TEST(StageDecisions, PicturesAndContainers) {
  const AVPixelFormat rgbOnly[] = {AV_PIX_FMT_RGB24, AV_PIX_FMT_NONE};
  const AVPixelFormat with420[] = {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
  EXPECT_EQ(EncoderPixelFormat(nullptr), AV_PIX_FMT_YUV420P);
  EXPECT_EQ(EncoderPixelFormat(rgbOnly), AV_PIX_FMT_RGB24);
  EXPECT_EQ(EncoderPixelFormat(with420), AV_PIX_FMT_YUV420P);
  // A 16:9 PAL picture squeezed into 640x360 keeps its shape with square pixels.
  AVRational sar = ScaledSampleAspect({64, 45}, 720, 576, 640, 360);
  EXPECT_EQ(sar.num, 1);
  EXPECT_EQ(sar.den, 1);
  sar = ScaledSampleAspect({0, 1}, 640, 480, 320, 480);  // unknown: square, then halved widths
  EXPECT_EQ(sar.num, 2);
  EXPECT_EQ(sar.den, 1);
  EXPECT_FALSE(StoresStartTimes(av_guess_format("avi", nullptr, nullptr)));
  EXPECT_TRUE(StoresStartTimes(av_guess_format("mp4", nullptr, nullptr)));
}

// The encoding threads have one owner. A failing thread (here a context that was never
// opened, as a full disk fails a write) records its reason and stops every other thread; the
// owner aborts every queue before it joins any thread and frees nothing before all are joined.
// (The threads once registered their queues with the muxer, which aborted a queue freed with
// its route while the conversion unwound.)
TEST(EncoderThreads, OneThreadsFailureStopsThemAll) {
  TTranscodeJob job;
  AVFormatContext* raw = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&raw, nullptr, "null", nullptr), 0);
  TOutputPtr output(raw);
  TMuxer muxer(output.get(), job, 0);
  const int videoSlot = muxer.AddStream(avformat_new_stream(raw, nullptr), true, AVRational{1, 25});
  const int audioSlot = muxer.AddStream(avformat_new_stream(raw, nullptr), false, AVRational{0, 1});
  auto unopened = [] { return TCodecContextPtr(avcodec_alloc_context3(nullptr)); };
  TEncoderThreads threads;
  TEncoderWorker& video = threads.Add(unopened(), videoSlot, muxer, VideoQueueFrames, "video", "out.avi");
  TEncoderWorker& audio = threads.Add(unopened(), audioSlot, muxer, AudioQueueFrames, "audio", "out.avi");
  threads.StartAll();
  ASSERT_TRUE(video.Push(MakeFrame()));
  video.Finish();  // waits for the video thread, which has failed
  EXPECT_TRUE(muxer.Failed());
  EXPECT_NE(muxer.Error().find("out.avi: cannot encode video"), std::string::npos) << muxer.Error();
  EXPECT_FALSE(audio.Push(MakeFrame()));  // the failure aborted the other stream's queue too
  threads.Stop();
  threads.Stop();  // any number of times, as every way out of a conversion calls it
}

TEST(FrameQueue, NothingIsTakenAfterTheEndMarker) {
  TFrameQueue queue(4);
  ASSERT_TRUE(queue.Push(Numbered(1)));
  ASSERT_TRUE(queue.Push(nullptr));
  EXPECT_FALSE(queue.Push(Numbered(2)));
  EXPECT_FALSE(queue.Push(nullptr));
  EXPECT_EQ(PopNumber(queue), 1);
  EXPECT_EQ(PopNumber(queue), -1);
}

namespace {

TPacketPtr PacketAt(int64_t pts) {
  TPacketPtr packet = MakePacket();
  packet->pts = pts;
  return packet;
}

std::vector<int64_t> Times(const std::vector<TPacketPtr>& packets) {
  std::vector<int64_t> times;
  for (const TPacketPtr& packet : packets) times.push_back(packet->pts);
  return times;
}

}  // namespace

// An MP3 encoder's packets trail the frames sent by its delay and end in padding; a lead-in
// longer than that delay must not let a packet out before the end is known.
TEST(SoundEndCut, KeepsThePacketsStartingBeforeTheSourcesEndInOrder) {
  struct TCase {
    int64_t LeadIn;
    std::vector<int64_t> Kept;
  };
  // Ten frames of 1152 samples sent from 0 (the sound ends at 11520); packets at each frame.
  const TCase cases[] = {{0, {0, 1152, 2304, 3456, 4608, 5760, 6912, 8064, 9216, 10368}},
                         {1000, {0, 1152, 2304, 3456, 4608, 5760, 6912, 8064, 9216, 10368}},
                         {1152, {0, 1152, 2304, 3456, 4608, 5760, 6912, 8064, 9216}},
                         {5000, {0, 1152, 2304, 3456, 4608, 5760}}};
  for (const TCase& item : cases) {
    SCOPED_TRACE("lead-in " + std::to_string(item.LeadIn));
    TSoundEndCut cut(item.LeadIn);
    ASSERT_TRUE(cut.Active());
    std::vector<TPacketPtr> out;
    for (int64_t frame = 0; frame < 10; ++frame) {
      cut.FrameSent(frame * 1152, 1152);
      if (frame >= 2) cut.Take(PacketAt((frame - 2) * 1152), out);  // two frames of encoder delay
    }
    for (int64_t flushed = 8; flushed < 14; ++flushed) cut.Take(PacketAt(flushed * 1152), out);  // and padding
    // Nothing past the end yet known has come out before the end.
    for (int64_t time : Times(out)) EXPECT_LT(time, 11520 - item.LeadIn);
    cut.Finish(out);
    EXPECT_EQ(Times(out), item.Kept);
  }
  EXPECT_FALSE(TSoundEndCut().Active());
}
