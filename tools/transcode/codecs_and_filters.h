#pragma once

// What every stage of a conversion shares: failing with a reason, opening decoders and
// encoders, and the filter chain each decoded stream goes through on its way to its encoder.

#include "av_support.h"
#include "transcode_job.h"

#include <string>
#include <type_traits>

class TEncoderThreads;
class TMuxer;

// What a route needs to know of the conversion it is part of.
struct TStageContext {
  const TTranscodeJob& Job;
  AVFormatContext* Input;
  AVFormatContext* Output;
  TMuxer* Muxer;
  TEncoderThreads& Encoders;  // owns the encoding threads the routes hand their frames to
  int64_t Start;  // the file's start, AV_TIME_BASE
  // Containers without start times: how late players built on FFmpeg show the pictures (one
  // frame when B-frames reorder them), which the sound waits for. Set once the video route is.
  double PictureDelay = 0;
};

[[noreturn]] void Fail(std::string message);

// "reason" of a failed library call, preferring what the library logged about it.
std::string Reason(int code);

// An encoder's failure in words: encoders return -1 (which reads "Operation not permitted")
// for any refusal of their own.
std::string EncoderReason(int code);

std::string RateArgument(AVRational rate);

// threadCount 0 lets the decoder use every core.
TCodecContextPtr OpenDecoder(const std::string& inputFile, AVStream* stream, int threadCount);
const AVCodec* FindEncoder(const std::string& name, AVCodecID fallback, AVMediaType type, const std::string& outputFile);
void CheckContainerTakes(const AVOutputFormat* format, AVCodecID codec, const std::string& outputFile);
uint32_t FourCC(const std::string& tag);
bool WantsGlobalHeader(const AVFormatContext* output, bool forced);

// Timestamp of a decoded frame in the stream's time base, counted from the file's start.
int64_t FrameTime(const AVFrame* frame, int64_t offset);

// The one decoding loop: sends one packet (null: the end) to a decoder and hands each frame
// that comes out to onFrame, which takes the frame's reference, or returns false to keep it in
// frame and stop there. A damaged packet is skipped; while draining, a damaged frame's error
// is no end: the frames after it still come.
template <typename TOnFrame>
void DecodePacket(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame, TOnFrame&& onFrame) {
  int ret = avcodec_send_packet(decoder, packet);
  if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) return;  // damaged data: skip it
  for (int errors = 0; errors < 64;) {
    ret = avcodec_receive_frame(decoder, frame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) {
      if (packet) break;
      ++errors;
      continue;
    }
    if constexpr (std::is_same_v<decltype(onFrame(frame)), bool>) {
      if (!onFrame(frame)) return;
    } else {
      onFrame(frame);
    }
  }
}

// The filter chain each decoded stream goes through, between a sourceName filter made with
// arguments and a sinkName filter; the routes rebuild theirs whenever the frames change shape.
void ConfigureGraph(const std::string& inputFile, AVFilterGraph* graph, const char* sourceName,
                    const std::string& arguments, const char* sinkName, const std::string& chain,
                    AVFilterContext*& source, AVFilterContext*& sink, const char* what);
// The end of a chain's input (the frames still inside come out by NextFiltered).
void EndFilterInput(const std::string& inputFile, AVFilterContext* source);
// The next frame out of a filter graph, or none when the graph wants more input or is done.
TFramePtr NextFiltered(const std::string& inputFile, AVFilterContext* sink, const char* what);
