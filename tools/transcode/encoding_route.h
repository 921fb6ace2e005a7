#pragma once

// What the video and the audio route share: a decoded stream's way from its filter chain to
// its encoder's thread, and the three steps that make it: the encoder opened with the job's
// settings, the output stream it writes with its encoding thread, and the frames pulled from
// the chain to that thread. Each kind fills in its own part of each step.

#include "av_support.h"
#include "codecs_and_filters.h"
#include "encoder_worker.h"
#include "route.h"

#include <cstddef>

class TEncodingRoute : public TRoute {
 public:
  int InputIndex() const override { return In->index; }
  int Slot() const override { return Worker->Slot(); }

 protected:
  // what: "video" or "audio", as the route's failures name it.
  TEncodingRoute(const TStageContext& context, AVStream* in, const char* what);

  // Opens codec: the kind's SetUpEncoder, global headers where the muxer (or the job) wants
  // them, then the encoder's own options, of which one it does not know fails the job.
  TCodecContextPtr OpenEncoder(const AVCodec* codec, TDictionaryPtr& options, bool globalHeader);
  // The output stream the encoder writes (described further by DescribeStream) and the thread
  // that encodes for it, its queue queueFrames long; then the kind's PlanStart.
  void AddOutputStream(TCodecContextPtr encoder, size_t queueFrames);
  // What the chain puts out, timed in the encoder's time base, each frame to HandFiltered.
  void PullFiltered();

  // Everything but global headers the kind sets before its encoder opens.
  virtual void SetUpEncoder(AVCodecContext* encoder) = 0;
  virtual void DescribeStream(AVStream*) {}
  // Once the encoding thread exists, before it starts.
  virtual void PlanStart() = 0;
  // One frame out of the chain on its way to the encoder; false when the conversion is stopping.
  virtual bool HandFiltered(TFramePtr filtered) = 0;

  const TTranscodeJob& FJob;
  AVFormatContext* FInput;
  AVFormatContext* FOutput;
  TMuxer* FMuxer;
  TEncoderThreads& FEncoders;
  const char* FWhat;

  AVStream* In;
  TCodecContextPtr Decoder;
  TEncoderWorker* Worker = nullptr;  // owned by FEncoders
  // The chain as built for the current source frames.
  TFilterGraphPtr Graph;
  AVFilterContext* Source = nullptr;
  AVFilterContext* Sink = nullptr;
};
