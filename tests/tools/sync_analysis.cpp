/*
 * Decodes a media file once from start to end and notes when the picture turns bright and when the
 * sound turns loud. Read opens the file and its decoders and passes packets to Decode, which hands
 * each frame to TakePicture or TakeSound. Those two compare a frame with state kept from earlier
 * ones, so frames must arrive in the decoder's output order. That state is not reset, so each file
 * gets a new TEventReader.
 */
#include "sync_analysis.h"

#include "av_support.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double BrightLuma = 128;     // halfway between video black (16) and white (235)
constexpr double LoudLevel = 0.2;      // the fixtures' beeps peak at 0.5 of full scale
// A level between QuietLevel and LoudLevel neither starts a beep nor changes the quiet count, so
// small wavering around one threshold does not produce extra beeps.
constexpr double QuietLevel = 0.05;
constexpr double QuietSeconds = 0.05;  // a beep counts only after this much quiet

double Seconds(int64_t ts, AVRational base) { return static_cast<double>(ts) * av_q2d(base); }

// Mean luma of a picture, from a sparse grid of its first plane.
double MeanLuma(const AVFrame* frame) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  // The -1 for a picture that cannot be judged lies below BrightLuma, so it counts as dark.
  if (!desc || (desc->flags & AV_PIX_FMT_FLAG_RGB) || desc->comp[0].depth != 8) return -1;
  double sum = 0;
  int count = 0;
  for (int y = frame->height / 16; y < frame->height; y += std::max(1, frame->height / 8)) {
    const uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
    for (int x = frame->width / 16; x < frame->width; x += std::max(1, frame->width / 8)) {
      sum += row[x * desc->comp[0].step];
      ++count;
    }
  }
  return count ? sum / count : -1;
}

// Sample i of the first channel as -1..1, whatever the decoder's sample format.
double FirstChannelSample(const AVFrame* frame, int i) {
  AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
  // Planar formats keep the first channel alone in extended_data[0], packed ones interleave all
  // channels there. Only the step differs, so one switch on the packed format serves both. An
  // unlisted format reads as silence.
  bool planar = av_sample_fmt_is_planar(format);
  int step = planar ? 1 : frame->ch_layout.nb_channels;
  const uint8_t* data = frame->extended_data[0];
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return (data[i * step] - 128) / 128.0;
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(data)[i * step] / 32768.0;
    case AV_SAMPLE_FMT_S32: return reinterpret_cast<const int32_t*>(data)[i * step] / 2147483648.0;
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(data)[i * step];
    case AV_SAMPLE_FMT_DBL: return reinterpret_cast<const double*>(data)[i * step];
    default: return 0;
  }
}

class TEventReader {
 public:
  TMediaEvents Read(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, LocalFileUrl(path).c_str(), nullptr, nullptr) < 0) return Failed("cannot open " + path);
    TInputPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return Failed("cannot read " + path);
    int videoIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int audioIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (videoIndex >= 0 && !OpenDecoder(input->streams[videoIndex], FVideo)) return Failed("no video decoder");
    if (audioIndex >= 0 && !OpenDecoder(input->streams[audioIndex], FAudio)) return Failed("no audio decoder");
    FEvents.HasVideo = videoIndex >= 0;
    FEvents.HasAudio = audioIndex >= 0;
    if (audioIndex >= 0) {
      AVStream* stream = input->streams[audioIndex];
      // The coarser of the two limits wins: a millisecond time base at 44100 Hz gives 0.001, while
      // a 90 kHz one at 48000 Hz gives one sample, about 0.000021.
      FEvents.AudioTimeStep = std::max(av_q2d(stream->time_base), 1.0 / std::max(1, stream->codecpar->sample_rate));
      FStreamStart = stream->start_time != AV_NOPTS_VALUE ? Seconds(stream->start_time, stream->time_base) : 0;
      FEvents.AudioStreamStart = FStreamStart;
    }

    TPacketPtr packet = MakePacket();
    TFramePtr frame = MakeFrame();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
      if (packet->stream_index == videoIndex) Decode(FVideo, packet.get(), frame.get());
      if (packet->stream_index == audioIndex) Decode(FAudio, packet.get(), frame.get());
      av_packet_unref(packet.get());
    }
    // A null packet makes the decoder give up the frames it still holds back; without it the last
    // pictures or sounds would be missing.
    if (FVideo.Decoder) Decode(FVideo, nullptr, frame.get());
    if (FAudio.Decoder) Decode(FAudio, nullptr, frame.get());

    if (FFrameTimes.size() >= 2) {
      std::vector<double> steps;
      for (size_t i = 1; i < FFrameTimes.size(); ++i) steps.push_back(FFrameTimes[i] - FFrameTimes[i - 1]);
      // The median ignores a few odd steps: 0.04, 0.04 and 0.5 give 0.04, where a mean would give
      // 0.19.
      std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
      FEvents.FrameDuration = steps[steps.size() / 2];
    }
    return FEvents;
  }

 private:
  struct TDecoder {
    AVStream* Stream = nullptr;
    TCodecContextPtr Decoder;
  };

  TMediaEvents Failed(const std::string& why) {
    TMediaEvents events;
    events.Error = why;
    return events;
  }

  static bool OpenDecoder(AVStream* stream, TDecoder& into) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return false;
    into.Stream = stream;
    into.Decoder.reset(avcodec_alloc_context3(codec));
    if (!into.Decoder || avcodec_parameters_to_context(into.Decoder.get(), stream->codecpar) < 0) return false;
    // FFmpeg needs this time base to move a frame's timestamp when it cuts priming samples from
    // the frame's start.
    into.Decoder->pkt_timebase = stream->time_base;
    return avcodec_open2(into.Decoder.get(), codec, nullptr) >= 0;
  }

  void Decode(TDecoder& decoder, AVPacket* packet, AVFrame* frame) {
    // A packet the decoder refuses is skipped and reading goes on. The loop below takes every
    // frame that is ready, so the decoder has room for the next packet.
    if (avcodec_send_packet(decoder.Decoder.get(), packet) < 0 && packet) return;
    while (avcodec_receive_frame(decoder.Decoder.get(), frame) >= 0) {
      if (&decoder == &FVideo)
        TakePicture(frame);
      else
        TakeSound(frame);
      av_frame_unref(frame);
    }
  }

  void TakePicture(const AVFrame* frame) {
    int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    double time = ts != AV_NOPTS_VALUE ? Seconds(ts, FVideo.Stream->time_base)
                                       : (FFrameTimes.empty() ? 0 : FFrameTimes.back() + FEvents.FrameDuration);
    if (FFrameTimes.empty()) FEvents.FirstFrame = time;
    FFrameTimes.push_back(time);
    bool bright = MeanLuma(frame) >= BrightLuma;
    // Only a change from dark to bright counts, so a flash lasting five frames is noted once, at
    // its first. The opening picture has nothing before it and is never a flash.
    if (bright && !FBright && !FFrameTimes.empty() && FFrameTimes.size() > 1) FEvents.Flashes.push_back(time);
    FBright = bright;
  }

  void TakeSound(const AVFrame* frame) {
    int rate = frame->sample_rate;
    if (rate <= 0 || frame->nb_samples <= 0) return;
    int64_t ts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    double start = ts != AV_NOPTS_VALUE ? Seconds(ts, FAudio.Stream->time_base) : FNextSampleTime;
    if (!FAnySound) FEvents.FirstSample = start;
    FAnySound = true;
    for (int i = 0; i < frame->nb_samples; ++i) {
      double level = std::fabs(FirstChannelSample(frame, i));
      if (level >= LoudLevel) {
        // At 44100 Hz this asks for 2205 quiet samples. A tone's own passes through zero last far
        // fewer and the next loud sample clears them, so one beep is noted once. Sound that is
        // loud from its first sample is not a beep.
        if (FQuietSamples >= QuietSeconds * rate) {
          FEvents.Beeps.push_back(start + static_cast<double>(i) / rate);
          // This time ignores frame timestamps: a stream start of 0.5 s, 44100 earlier samples and
          // i = 441 at 44100 Hz give 1.51 s. A gap between timestamps shifts Beeps but not this.
          FEvents.BeepsFromStart.push_back(FStreamStart + static_cast<double>(FSamplesBefore + i) / rate);
        }
        FQuietSamples = 0;
      } else if (level < QuietLevel) {
        ++FQuietSamples;
      }
    }
    // Stands in as the start of the next frame if that one carries no timestamp.
    FNextSampleTime = start + static_cast<double>(frame->nb_samples) / rate;
    FSamplesBefore += frame->nb_samples;
  }

  TMediaEvents FEvents;
  TDecoder FVideo, FAudio;
  std::vector<double> FFrameTimes;
  bool FBright = false;
  bool FAnySound = false;
  // Runs on across frames, since a quiet stretch can be longer than one frame.
  int64_t FQuietSamples = 0;
  double FNextSampleTime = 0;
  double FStreamStart = 0;
  int64_t FSamplesBefore = 0;
};

}  // namespace

TMediaEvents FindMediaEvents(const std::string& path) { return TEventReader().Read(path); }
