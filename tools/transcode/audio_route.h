#pragma once

// The audio route: decoding the source's sound, laying it end to end, the filter chain
// (resampling, the channel layout, the sample format), the lead-in or cut a container without
// start times needs, whole frames for fixed-size encoders, and handing the frames to the audio
// encoder's thread.

#include "audio_frame_cutter.h"
#include "av_support.h"
#include "encoder_worker.h"
#include "stage_support.h"

#include <memory>

class TAudioRoute {
 public:
  // first: the first sound decoded from the stream (or none), which the encoder is set up for.
  TAudioRoute(const TStageContext& context, AVStream* in, const AVFrame* first);
  ~TAudioRoute();

  int InputIndex() const { return In->index; }
  void Start() { Worker->Start(); }

  // One packet of the stream. videoReach: seconds the pictures reach so far, < 0 for none.
  void Decode(AVPacket* packet, AVFrame* frame, double videoReach);
  // The end of the stream: drains the decoder and the chain, and waits for the encoder.
  void Finish(AVFrame* frame, double videoReach);
  // Seconds of audio decoded so far: the clock a gap in the pictures is checked against; < 0 before any.
  double Clock() const;

 private:
  void ChooseFormat(const AVCodec* codec, const AVFrame* first);
  TCodecContextPtr OpenEncoder(const AVCodec* codec);
  void AddOutputStream(TCodecContextPtr encoder);
  void DecodeFrame(AVFrame* frame);
  void PullAudio();
  bool PushWholeAudioFrames(TFramePtr filtered);
  void BuildAudioGraph(const AVFrame* frame);
  void PlanAudioStart(TAudioRoute& route);
  void AlignAudioStart(const AVFrame* frame);
  bool TrimAudioStart(AVFrame* frame);
  bool BeyondPlausibleEnd(double seconds) const;

  const TTranscodeJob& FJob;
  AVFormatContext* FInput;
  AVFormatContext* FOutput;
  TMuxer* FMuxer;
  double FVideoReach = -1;
  double FPictureDelay = 0;  // seconds the sound waits for late pictures (see TStageContext)

  AVStream* In = nullptr;
  TCodecContextPtr Decoder;
  std::unique_ptr<TEncoderWorker> Worker;
  int64_t StartOffset = 0;  // stream time base
  int Rate = 0;
  AVChannelLayout Layout{};
  AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
  int FrameSize = 0;
  TFilterGraphPtr Graph;
  AVFilterContext* Source = nullptr;
  AVFilterContext* Sink = nullptr;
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
