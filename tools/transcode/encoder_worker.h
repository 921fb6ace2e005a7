#pragma once

// The encoding threads of a conversion: each takes frames from its bounded queue, encodes them
// and hands the packets (through the stamper) to the muxer; one owner starts, stops and frees
// them all.

#include "av_support.h"
#include "frame_queue.h"
#include "held_frames_flush.h"
#include "muxer.h"
#include "packet_stamper.h"
#include "codecs_and_filters.h"
#include "sound_end_cut.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

class TEncoderThreads;

// Encodes the frames of one output stream on its own thread, so decoding and filtering
// overlap with encoding (and audio with video). Made, started, stopped and freed by its
// TEncoderThreads only.
class TEncoderWorker {
 public:
  TEncoderWorker(TEncoderThreads& owner, TCodecContextPtr encoder, int slot, TMuxer& muxer, size_t capacity,
                 std::string what, std::string outputFile)
      : FOwner(owner),
        FEncoder(std::move(encoder)),
        FSlot(slot),
        FMuxer(muxer),
        FQueue(capacity),
        FWhat(std::move(what)),
        FOutputFile(std::move(outputFile)) {}
  TEncoderWorker(const TEncoderWorker&) = delete;
  TEncoderWorker& operator=(const TEncoderWorker&) = delete;

  AVCodecContext* Encoder() const { return FEncoder.get(); }
  int Slot() const { return FSlot; }

  // From the decoding thread; false once the conversion is stopping.
  bool Push(TFramePtr frame) { return FQueue.Push(std::move(frame)); }

  // Before the thread starts: packets go through the stamper on their way to the muxer.
  void UseStamper(TPacketStamper stamper) { FStamper = std::move(stamper); }
  // Before the thread starts: packets past the sound's end are left out (see TSoundEndCut).
  void UseSoundEndCut(TSoundEndCut cut) { FSoundEnd = std::move(cut); }

  // Sends the end of the stream and waits until everything is written (or the conversion failed).
  void Finish() {
    FQueue.Push(nullptr);
    Join();
  }

 private:
  friend class TEncoderThreads;

  void Start() { FThread = std::thread([this] { Run(); }); }
  void Abort() { FQueue.Abort(); }
  void Join() {
    if (FThread.joinable()) FThread.join();
  }

  void Run();
  // frame: nullptr for the end of the stream; a filler only pushes held pictures out.
  void Send(AVFrame* frame, AVPacket* packet, THeldFramesFlush& held, bool filler = false);
  void Drain(AVPacket* packet, THeldFramesFlush& held);
  // One packet in the encoder's time base on to the muxer, through the stamper.
  void Pass(AVPacket* packet);
  void PassAll(std::vector<TPacketPtr>& packets) {
    for (TPacketPtr& packet : packets) Pass(packet.get());
    packets.clear();
  }
  void Write(AVPacket* packet) {
    if (!FMuxer.Write(FSlot, packet)) throw TTranscodeError(FMuxer.Error());
  }

  TEncoderThreads& FOwner;
  TCodecContextPtr FEncoder;
  TPacketStamper FStamper{TPacketStamper::TKind::None, AVRational{0, 1}};
  TSoundEndCut FSoundEnd;
  int FSlot;
  TMuxer& FMuxer;
  TFrameQueue FQueue;
  std::string FWhat;
  std::string FOutputFile;
  std::thread FThread;
};

// The one owner of a conversion's encoding threads and their queues. Every way out of a
// conversion, a failure on any thread included, ends in Stop: every queue is aborted first,
// then every thread joined, and only then is anything freed. A thread that fails records the
// reason with the muxer and aborts every queue, which releases the decoding thread and the
// other encoding threads.
class TEncoderThreads {
 public:
  TEncoderThreads() = default;
  TEncoderThreads(const TEncoderThreads&) = delete;
  TEncoderThreads& operator=(const TEncoderThreads&) = delete;
  ~TEncoderThreads() { Stop(); }

  // Only before StartAll: the threads read the list of workers while they run.
  TEncoderWorker& Add(TCodecContextPtr encoder, int slot, TMuxer& muxer, size_t capacity, std::string what,
                      std::string outputFile) {
    FWorkers.push_back(std::make_unique<TEncoderWorker>(*this, std::move(encoder), slot, muxer, capacity,
                                                        std::move(what), std::move(outputFile)));
    return *FWorkers.back();
  }

  void StartAll() {
    for (auto& worker : FWorkers) worker->Start();
  }

  // From any thread.
  void AbortAll() {
    for (auto& worker : FWorkers) worker->Abort();
  }

  // From the thread that started them.
  void Stop() {
    AbortAll();
    for (auto& worker : FWorkers) worker->Join();
  }

 private:
  std::vector<std::unique_ptr<TEncoderWorker>> FWorkers;
};

inline void TEncoderWorker::Run() {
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
        FSoundEnd.Finish(ready);
        PassAll(ready);
        FStamper.Finish(ready);
        for (TPacketPtr& stamped : ready) Write(stamped.get());
        return;
      }
    }
  } catch (const std::bad_alloc&) {
    FMuxer.SetFailed(FOutputFile + ": out of memory");
  } catch (const std::exception& error) {
    FMuxer.SetFailed(error.what());
  }
  FOwner.AbortAll();
}

inline void TEncoderWorker::Send(AVFrame* frame, AVPacket* packet, THeldFramesFlush& held, bool filler) {
  if (frame && !filler) {
    held.Sent();
    if (FSoundEnd.Active()) FSoundEnd.FrameSent(frame->pts, frame->nb_samples);
    if (FStamper.Active() && frame->pts != AV_NOPTS_VALUE)
      FStamper.FrameSent(av_rescale_q(frame->pts, FEncoder->time_base, FMuxer.Stream(FSlot)->time_base));
  }
  int ret = avcodec_send_frame(FEncoder.get(), frame);
  if (ret < 0 && ret != AVERROR_EOF) Fail(FOutputFile + ": cannot encode " + FWhat + ": " + EncoderReason(ret));
  Drain(packet, held);
}

inline void TEncoderWorker::Drain(AVPacket* packet, THeldFramesFlush& held) {
  for (;;) {
    int ret = avcodec_receive_packet(FEncoder.get(), packet);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    if (ret < 0) Fail(FOutputFile + ": cannot encode " + FWhat + ": " + EncoderReason(ret));
    if (!held.Keep()) {  // a filler's own packet
      av_packet_unref(packet);
      continue;
    }
    if (!FSoundEnd.Active()) {
      Pass(packet);
      continue;
    }
    TPacketPtr owned = MakePacket();
    av_packet_move_ref(owned.get(), packet);
    std::vector<TPacketPtr> ready;
    FSoundEnd.Take(std::move(owned), ready);
    PassAll(ready);
  }
}

inline void TEncoderWorker::Pass(AVPacket* packet) {
  av_packet_rescale_ts(packet, FEncoder->time_base, FMuxer.Stream(FSlot)->time_base);
  if (!FStamper.Active()) {
    Write(packet);
    return;
  }
  std::vector<TPacketPtr> ready;
  FStamper.Take(packet, ready);
  for (TPacketPtr& stamped : ready) Write(stamped.get());
}
