#pragma once

// The audio route: decoding the source's sound, laying it end to end, the filter chain
// (resampling, the channel layout, the sample format), the lead-in or cut a container without
// start times needs, whole frames for fixed-size encoders, and handing the frames to the audio
// encoder's thread.

#include "audio_frame_cutter.h"
#include "av_support.h"
#include "encoding_route.h"

#include <memory>

class TAudioRoute : public TEncodingRoute {
 public:
  // first: the first sound decoded from the stream (or none), which the encoder is set up for.
  TAudioRoute(const TStageContext& context, AVStream* in, const AVFrame* first);
  ~TAudioRoute() override;

  bool IsVideo() const override { return false; }
  // Seconds of audio decoded so far: the clock a gap in the pictures is checked against; < 0 before any.
  double Clock() const override;

  // One packet of the stream. videoReach: seconds the pictures reach so far, < 0 for none.
  void Take(AVPacket* packet, AVFrame* frame, double videoReach) override { Decode(packet, frame, videoReach); }
  // The end of the stream: drains the decoder and the chain, and waits for the encoder.
  void Finish(AVFrame* frame, double videoReach) override;

 private:
  void Decode(AVPacket* packet, AVFrame* frame, double videoReach);
  void ChooseFormat(const AVCodec* codec, const AVFrame* first);
  void SetUpEncoder(AVCodecContext* encoder) override;
  void SetEncoderOption(AVCodecContext* encoder, const char* name, int64_t value);
  bool HandFiltered(TFramePtr filtered) override;
  void DecodeFrame(AVFrame* frame);
  bool PushWholeAudioFrames(TFramePtr filtered);
  void StartChain(const AVFrame* frame);
  void EndChain();
  void FilterFrame(AVFrame* frame);
  void BuildAudioGraph(const AVFrame* frame);
  void PlanStart() override;
  void AlignAudioStart(const AVFrame* frame);
  bool TrimAudioStart(AVFrame* frame);
  bool BeyondPlausibleEnd(double seconds) const;

  double FVideoReach = -1;
  double FPictureDelay = 0;  // seconds the sound waits for late pictures (see TStageContext)

  int64_t StartOffset = 0;  // stream time base
  int Rate = 0;
  AVChannelLayout Layout{};
  AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
  int FrameSize = 0;
  // The chain's source frames (GraphRate: also the timestamps' unit, 1/GraphRate); no graph
  // when they are what the encoder takes (Passthrough).
  bool HaveChain = false;
  bool Passthrough = false;
  int GraphRate = 0, GraphFormat = -1;
  AVChannelLayout GraphLayout{};
  bool HaveNextPts = false;
  int64_t NextPts = 0;  // 1/GraphRate: audio is laid end to end, ignoring damaged timestamps
  // Containers without start times: the output's first sample must hold the source's sound at
  // this many output samples from the start (the encoder's priming comes before it), so the
  // source is cut or led in with silence to it. Negative: timestamps carry the start.
  int64_t AlignedStart = -1;
  int64_t TrimSamples = 0;  // 1/GraphRate: still to cut from the decoded sound's start
  TAudioFrameCutter Cutter;  // whole frames for encoders with a fixed frame size
};
