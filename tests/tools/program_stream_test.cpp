// The program stream writer as the tools set it up (StartOutputFile, TMuxer, CompleteOutputFile),
// fed packets of known sizes and decoding times, its output walked pack by pack: every access
// unit delivered before its decoding time, the declared buffers never overfilled, the clock
// references close enough and the mux rate true to them. Without codecs: the MPEG muxers take
// their packets as they are.

#include "muxer.h"
#include "program_stream_walk.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int64_t Ticks = 90000;

struct TStreamCase {
  const char* Name;
  const char* Container;  // "mpeg" as the MPEG-1 route writes, "dvd" as the DVD routes do
  AVCodecID Video, Audio;
  int64_t DeclaredVideoRate;  // what the encoder was asked for
  double ActualFactor;        // how far the pictures outgrow it
  int KeyBytes;               // every twelfth picture
  int64_t AudioRate;
  int AudioFrameBytes, AudioFrameSamples;
};

const TStreamCase Cases[] = {
    {"Mpeg1AsDeclared", "mpeg", AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, 1000000, 1.0, 30000, 224000, 672, 1152},
    // MPEG-1 at a DivX source's bitrate: the clock ran seconds ahead of the sound.
    {"Mpeg1ThreeTimesTheDeclaredRate", "mpeg", AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, 700000, 3.0, 60000, 224000,
     672, 1152},
    {"Mpeg1KeyFramesNearTheVideoBuffer", "mpeg", AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, 500000, 1.0, 200000,
     224000, 672, 1152},
    // The DVD routes' encoder holds the pictures to 9 Mbit/s, under the format's fixed mux rate.
    {"DvdKeyFramesAboveTheAverage", "dvd", AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_AC3, 6000000, 1.0, 120000, 448000, 1792,
     1536},
};

void PrintTo(const TStreamCase& item, std::ostream* out) { *out << item.Name; }

struct TUnit {
  int64_t Dts;  // 90 kHz, in the writer's own timeline
  int Bytes;
};

// What was written: each stream's access units in order, by the stream id the muxer gives it.
struct TWritten {
  std::map<int, std::vector<TUnit>> Units;
};

AVStream* AddStream(AVFormatContext* output, const TStreamCase& item, bool video) {
  AVStream* stream = avformat_new_stream(output, nullptr);
  if (!stream) throw std::bad_alloc();
  AVCodecParameters* par = stream->codecpar;
  if (video) {
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = item.Video;
    par->width = 720;
    par->height = 576;
    par->bit_rate = item.DeclaredVideoRate;
    stream->time_base = {1, 25};
  } else {
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = item.Audio;
    par->sample_rate = 48000;
    av_channel_layout_default(&par->ch_layout, 2);
    par->bit_rate = item.AudioRate;
    par->frame_size = item.AudioFrameSamples;
    stream->time_base = {1, 48000};
  }
  return stream;
}

// Eight seconds of 25 pictures a second (decoded a picture before shown, as with B-frames) and
// of sound, in decoding order across the streams, as the encoders' threads hand them over.
TWritten WriteStreams(const TStreamCase& item, const std::string& path) {
  TTranscodeJob job;
  job.OutputFile = path;
  job.Container = item.Container;
  if (std::string(item.Container) == "dvd") {
    job.PacketSize = 2048;
    job.MuxerOptions["muxrate"] = "10080000";
  }
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, nullptr, item.Container, path.c_str()) < 0) throw std::bad_alloc();
  TOutputPtr output(raw);
  TTemporaryOutput part(path);
  TMuxer muxer(output.get(), job, 8);
  const int video = muxer.AddStream(AddStream(output.get(), item, true), true, {1, 25});
  const int audio = muxer.AddStream(AddStream(output.get(), item, false), false, {0, 1});
  StartOutputFile(output.get(), part, job);

  const int64_t frameTicks = Ticks / 25, soundTicks = Ticks * item.AudioFrameSamples / 48000;
  const int pictureBytes = static_cast<int>(item.DeclaredVideoRate * item.ActualFactor / 8 / 25);
  TWritten written;
  std::vector<TUnit>& pictures = written.Units[0xE0];
  std::vector<TUnit>& sounds = written.Units[item.Audio == AV_CODEC_ID_AC3 ? 0xBD : 0xC0];
  int64_t pictureDts = 0, soundDts = 0;
  while (pictureDts < 8 * Ticks || soundDts < 8 * Ticks) {
    const bool picture = pictureDts <= soundDts;
    TPacketPtr packet = MakePacket();
    const int bytes = picture ? (pictures.size() % 12 == 0 ? item.KeyBytes : pictureBytes) : item.AudioFrameBytes;
    if (av_new_packet(packet.get(), bytes) < 0) throw std::bad_alloc();
    std::fill(packet->data, packet->data + bytes, 0xAA);
    AVStream* stream = muxer.Stream(picture ? video : audio);
    const int64_t dts = picture ? pictureDts : soundDts;
    packet->dts = av_rescale_q(dts, {1, Ticks}, stream->time_base);
    packet->pts = av_rescale_q(picture ? dts + frameTicks : dts, {1, Ticks}, stream->time_base);
    if (picture && pictures.size() % 12 == 0) packet->flags |= AV_PKT_FLAG_KEY;
    (picture ? pictures : sounds).push_back({dts, bytes});
    (picture ? pictureDts : soundDts) += picture ? frameTicks : soundTicks;
    if (!muxer.Write(picture ? video : audio, packet.get())) throw std::runtime_error(muxer.Error());
  }
  CompleteOutputFile(output.get(), part, muxer, job);
  return written;
}

// Bytes enter a stream's buffer as their pack arrives at the mux rate, and each access unit
// leaves it whole at its decoding time: it must be complete by then, and the buffer must never
// hold more than the system header declares.
void CheckBufferModel(const TProgramStream& stream, const TWritten& written, int64_t offset) {
  for (const auto& [id, units] : written.Units) {
    SCOPED_TRACE("stream " + std::to_string(id));
    // A DVD's system header names all video (0xB9) and all MPEG audio (0xB8) at once.
    const int named = stream.BufferBounds.count(id) ? id : id == 0xE0 ? 0xB9 : id == 0xC0 ? 0xB8 : id;
    ASSERT_TRUE(stream.BufferBounds.count(named));
    const int64_t bound = stream.BufferBounds.at(named);
    int64_t delivered = 0, completed = 0, removed = 0;
    size_t complete = 0, gone = 0;
    for (const TPack& pack : stream.Packs) {
      const int64_t arrived = pack.Scr + (pack.Bytes * 8 * Ticks + pack.MuxRate - 1) / pack.MuxRate;
      for (const TPesPacket& packet : pack.Packets) {
        if (packet.StreamId != id) continue;
        // AC-3 in private stream 1 starts with its sub-stream id, frame count and pointer.
        delivered += packet.PayloadBytes - (id == 0xBD ? 4 : 0);
        for (; complete < units.size() && completed + units[complete].Bytes <= delivered; ++complete) {
          completed += units[complete].Bytes;
          EXPECT_LE(arrived, units[complete].Dts + offset) << "unit " << complete << " completed late";
        }
        for (; gone < units.size() && units[gone].Dts + offset < pack.Scr; ++gone) removed += units[gone].Bytes;
        EXPECT_LE(delivered - removed, bound) << "buffer overfilled at SCR " << pack.Scr / double(Ticks);
      }
    }
    EXPECT_EQ(complete, units.size());
  }
}

class TProgramStreamWriter : public ::testing::TestWithParam<TStreamCase> {};

TEST_P(TProgramStreamWriter, DeliversEveryUnitBeforeItsDecodingTimeWithinItsDeclaredBuffersAndRate) {
  const TStreamCase& item = GetParam();
  TTempFolder folder("program_stream_test_");
  const std::string path = folder / "out.mpg";
  const TWritten written = WriteStreams(item, path);
  const TProgramStream stream = WalkProgramStream(path);
  ASSERT_TRUE(stream.Error.empty()) << stream.Error;
  ASSERT_GE(stream.Packs.size(), 2u);

  EXPECT_EQ(PacketsBehindTheClock(stream), "");
  EXPECT_LE(LargestClockStep(stream), 0.7);
  // The clock reaches the end: the last pack is no further from the last picture than that.
  EXPECT_GE(stream.Packs.back().Scr, stream.Packs.front().Scr + 8 * Ticks - 7 * Ticks / 10);

  // The mux rate delivers each pack before the next one's clock (the muxer steps whole ticks).
  for (size_t i = 1; i < stream.Packs.size(); ++i) {
    const TPack& before = stream.Packs[i - 1];
    ASSERT_GT(before.MuxRate, 0);
    ASSERT_GE(stream.Packs[i].Scr - before.Scr, before.Bytes * 8 * Ticks / before.MuxRate) << "pack " << i;
  }

  // The writer's timeline starts at 0 in both streams; the file's is moved by the muxer's preload.
  int64_t offset = -1;
  for (const TPack& pack : stream.Packs)
    for (const TPesPacket& packet : pack.Packets)
      if (offset < 0 && packet.StreamId == 0xE0 && packet.DecodingTime() >= 0) offset = packet.DecodingTime();
  ASSERT_GE(offset, 0);
  CheckBufferModel(stream, written, offset);
}

INSTANTIATE_TEST_SUITE_P(Streams, TProgramStreamWriter, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<TStreamCase>& info) { return info.param.Name; });

}  // namespace
