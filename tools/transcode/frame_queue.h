#pragma once

// The bounded hand-over of decoded frames between the decoding thread and one encoding thread,
// and the bounds each kind of stream gets.

#include "av_support.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

// Pictures waiting for the video encoder. A decoded picture is large (460 KB at 640x480, 3 MB
// at 1080p) and the encoder takes them at an even pace, so a few are enough to absorb the
// decoder's bursts (frame threads hand pictures out in bunches); every one more is peak memory,
// which the bench holds at or under FFmpeg's own.
inline constexpr size_t VideoQueueFrames = 4;
// Sound frames waiting for the audio encoder. They are small (about 1,000 samples, a few KB)
// and arrive in runs: containers interleave sound in chunks of up to about a second, read
// while the video encoder holds the decoding thread. 32 frames hold close to a second at
// 44.1 kHz, so the decoding thread is not stopped by one such chunk, for well under 1 MB.
inline constexpr size_t AudioQueueFrames = 32;

// Frames waiting between the decoding thread and one encoding thread. Bounded, so a fast
// decoder cannot run away with memory.
//
// The contract between the two threads:
// - One thread pushes (the decoding thread), one pops (the queue's encoding thread).
// - Push waits while the queue is full; Pop waits while it is empty.
// - A null frame is the end marker: it comes out after every frame pushed before it, and every
//   push after it is refused (false), so nothing can follow the end of a stream.
// - Abort, from any thread, ends both sides for good: waiting and later pushes and pops return
//   false, and frames still inside are never handed out. The queue's owner aborts it before it
//   joins the encoding thread, and frees it only after that thread is joined.
class TFrameQueue {
 public:
  explicit TFrameQueue(size_t capacity) : FCapacity(capacity) {}

  // A null frame marks the end of the stream. False once aborted or after the end marker.
  bool Push(TFramePtr frame) {
    std::unique_lock lock(FMutex);
    FNotFull.wait(lock, [&] { return FAborted || FItems.size() < FCapacity; });
    if (FAborted || FEnded) return false;
    if (!frame) FEnded = true;
    FItems.push_back(std::move(frame));
    FNotEmpty.notify_one();
    return true;
  }

  bool Pop(TFramePtr& frame) {
    std::unique_lock lock(FMutex);
    FNotEmpty.wait(lock, [&] { return FAborted || !FItems.empty(); });
    if (FAborted) return false;
    frame = std::move(FItems.front());
    FItems.pop_front();
    FNotFull.notify_one();
    return true;
  }

  void Abort() {
    std::lock_guard lock(FMutex);
    FAborted = true;
    FNotFull.notify_all();
    FNotEmpty.notify_all();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FNotFull;
  std::condition_variable FNotEmpty;
  std::deque<TFramePtr> FItems;
  size_t FCapacity;
  bool FAborted = false;
  bool FEnded = false;  // the end marker is in
};
