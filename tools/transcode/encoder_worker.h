#pragma once

// The encoding thread of one output stream: takes frames from its bounded queue, encodes them
// and hands the packets (through the stamper) to the muxer.

#include "av_support.h"
#include "frame_queue.h"
#include "held_frames_flush.h"
#include "muxer.h"
#include "packet_stamper.h"
#include "stage_support.h"

#include <string>
#include <thread>
#include <vector>

// Encodes the frames of one output stream on its own thread, so decoding and filtering
// overlap with encoding (and audio with video).
class TEncoderWorker {
 public:
  TEncoderWorker(TCodecContextPtr encoder, int slot, TMuxer& muxer, size_t capacity, std::string what,
                 std::string outputFile)
      : FEncoder(std::move(encoder)),
        FSlot(slot),
        FMuxer(muxer),
        FQueue(capacity),
        FWhat(std::move(what)),
        FOutputFile(std::move(outputFile)) {
    FMuxer.AddQueue(&FQueue);
  }
  ~TEncoderWorker() {
    FQueue.Abort();
    if (FThread.joinable()) FThread.join();
  }

  AVCodecContext* Encoder() const { return FEncoder.get(); }
  int Slot() const { return FSlot; }

  void Start() { FThread = std::thread([this] { Run(); }); }

  bool Push(TFramePtr frame) { return FQueue.Push(std::move(frame)); }

  // Before Start: packets go through the stamper on their way to the muxer.
  void UseStamper(TPacketStamper stamper) { FStamper = std::move(stamper); }

  // Sends the end of the stream and waits until everything is written.
  void Finish() {
    FQueue.Push(nullptr);
    if (FThread.joinable()) FThread.join();
  }

 private:
  void Run() {
    try {
      TPacketPtr packet = MakePacket();
      FStamper.SetTimeBase(FMuxer.Stream(FSlot)->time_base);
      THeldFramesFlush held(FEncoder.get());
      for (;;) {
        TFramePtr frame;
        if (!FQueue.Pop(frame)) return;
        const bool end = !frame;
        if (TFramePtr ready = held.Next(std::move(frame))) Send(ready.get(), packet.get(), held);
        if (end) {
          while (TFramePtr filler = held.Filler()) Send(filler.get(), packet.get(), held, true);
          Send(nullptr, packet.get(), held);
          std::vector<TPacketPtr> ready;
          FStamper.Finish(ready);
          for (TPacketPtr& stamped : ready) FMuxer.Write(FSlot, stamped.get());
          return;
        }
      }
    } catch (const std::exception& error) {
      FMuxer.SetFailed(error.what());
    }
  }

  // frame: nullptr for the end of the stream; a filler only pushes held pictures out.
  void Send(AVFrame* frame, AVPacket* packet, THeldFramesFlush& held, bool filler = false) {
    if (frame && !filler) {
      held.Sent();
      if (FStamper.Active() && frame->pts != AV_NOPTS_VALUE)
        FStamper.FrameSent(av_rescale_q(frame->pts, FEncoder->time_base, FMuxer.Stream(FSlot)->time_base));
    }
    int ret = avcodec_send_frame(FEncoder.get(), frame);
    if (ret < 0 && ret != AVERROR_EOF) Fail(FOutputFile + ": cannot encode " + FWhat + ": " + EncoderReason(ret));
    Drain(packet, held);
  }

  void Drain(AVPacket* packet, THeldFramesFlush& held) {
    for (;;) {
      int ret = avcodec_receive_packet(FEncoder.get(), packet);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      if (ret < 0) Fail(FOutputFile + ": cannot encode " + FWhat + ": " + EncoderReason(ret));
      if (!held.Keep()) {
        av_packet_unref(packet);
        continue;
      }
      av_packet_rescale_ts(packet, FEncoder->time_base, FMuxer.Stream(FSlot)->time_base);
      if (!FStamper.Active()) {
        FMuxer.Write(FSlot, packet);
        continue;
      }
      std::vector<TPacketPtr> ready;
      FStamper.Take(packet, ready);
      for (TPacketPtr& stamped : ready) FMuxer.Write(FSlot, stamped.get());
    }
  }

  TCodecContextPtr FEncoder;
  TPacketStamper FStamper{TPacketStamper::TKind::None, AVRational{0, 1}};
  int FSlot;
  TMuxer& FMuxer;
  TFrameQueue FQueue;
  std::string FWhat;
  std::string FOutputFile;
  std::thread FThread;
};
