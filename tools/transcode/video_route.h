#pragma once

// The video route: decoding the source's pictures, placing them on the output's timeline, the
// filter chain (deinterlacing, scaling, the frame rate, the pixel format) and handing the frames
// to the video encoder's thread.

#include "av_support.h"
#include "encoding_route.h"
#include "picture_plan.h"
#include "range_convert.h"
#include "video_timeline.h"

#include <memory>
#include <string>
#include <vector>

class TVideoRoute : public TEncodingRoute {
 public:
  // first: the first picture decoded from the stream (or none), which the encoder is sized for.
  TVideoRoute(const TStageContext& context, AVStream* in, const AVFrame* first);

  bool IsVideo() const override { return true; }
  // Seconds from the file's start the placed pictures reach; < 0 before the first.
  double Clock() const override;

  // One packet of the stream. audioClock: seconds of audio decoded so far, < 0 without audio.
  void Take(AVPacket* packet, AVFrame* frame, double audioClock) override { Decode(packet, frame, audioClock); }
  // The end of the stream: drains the decoder and the chain, and waits for the encoder.
  void Finish(AVFrame* frame, double audioClock) override;
  // Seconds players built on FFmpeg show the pictures late in a container without start times.
  double PictureDelay() const { return FPictureDelay; }

 private:
  void Decode(AVPacket* packet, AVFrame* frame, double audioClock);
  void SetUp(AVStream* in);
  void ChooseSize(AVStream* in, const AVCodec* codec);
  void ChooseColour(AVStream* in);
  std::string PictureFilters(const AVFrame* frame) const;
  std::string ScaleFilters(const AVFrame* frame);
  void ChooseRate(AVStream* in);
  void SetUpEncoder(AVCodecContext* encoder) override;
  TDictionaryPtr EncoderOptions() const;
  void DescribeStream(AVStream* out) override;
  bool HandFiltered(TFramePtr filtered) override;
  void EndVideoInput();
  void KeepOnePicture();
  double AudioClock() const { return FAudioClock; }
  void FilterVideo(std::vector<TFramePtr>& placed);
  void BuildVideoGraph(const AVFrame* frame);
  void TryScaling(int width, int height, AVPixelFormat format);
  void PlanStart() override;
  std::string FirstFrameOption();

  int64_t FStart;
  const AVFrame* FFirstVideo;
  double FAudioClock = -1;

  int64_t StartOffset = 0;  // stream time base
  // Target of the filter chain.
  int Width = 0, Height = 0;
  AVRational Sar{1, 1};
  AVRational Rate{25, 1};
  AVPixelFormat PixelFormat = AV_PIX_FMT_YUV420P;
  bool Deinterlace = false;
  // Interlaced sources are deinterlaced: the frames flagged so, or every one when only the
  // stream's field order tells.
  enum class TInterlace { None, Flagged, Every } Interlace = TInterlace::None;
  TPictureTurn Turn;
  TPictureLayout Layout;
  TPictureColour SourceTags;   // the source's colour, what its tags leave open filled in
  TPictureColour OutputTags;   // what the output is written in and says it is
  bool ToneMap = false;        // an HDR source, tone-mapped to BT.709
  // The current chain's source frame layout.
  int GraphWidth = 0, GraphHeight = 0, GraphFormat = -1;
  AVRational GraphSar{0, 1};
  // The chain hands over full-range 4:2:0 pictures unchanged and HandFiltered narrows their range:
  // one cheap pass instead of a general scaler pass done only for the range.
  bool NarrowRange = false;
  TLimitedRangeConverter RangeConverter;
  int64_t DecodedFrames = 0;
  int64_t EndPts = AV_NOPTS_VALUE;  // where the last frame shown ends, in Timeline's time base
  TVideoTimeline Timeline;  // the chain's input times
  int64_t GraphStartPts = 0;  // the current chain's first picture, in Timeline's time base
  int64_t LastPushedPts = AV_NOPTS_VALUE;  // encoder time base
  // Containers without start times: where the first output frame must sit, in seconds from
  // the source's start (the rate filter holds the first picture back to it, or drops what
  // comes before it). Negative: timestamps carry the start.
  double AlignedStart = -1;
  double FPictureDelay = 0;
};
