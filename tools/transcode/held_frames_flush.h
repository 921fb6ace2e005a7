#pragma once

// The last pictures out of an encoder that holds pictures back but cannot be drained.

#include "av_support.h"

#include <algorithm>
#include <cstdint>

// FFmpeg's libxvid wrapper does not declare that it delays frames, so libavcodec never asks it
// for what it still holds at the end of the stream: Xvid keeps as many pictures as it may turn
// into B-frames, and those were lost. Xvid gives one packet per picture it is handed once its
// look-ahead is full, and codes a picture forced to be a P-frame without waiting for a later
// one. So the stream's last picture is sent as a P-frame (held back one frame to know it is the
// last), then copies of it push the held pictures out; the copies' own packets, which nothing
// before them refers to, are dropped. Encoders that declare their delay pass straight through.
class THeldFramesFlush {
 public:
  // Pushes past a look-ahead of this many pictures at most; Xvid's is its B-frame count.
  static constexpr int MaxFillers = 16;

  explicit THeldFramesFlush(const AVCodecContext* encoder)
      : FActive(encoder->codec && !(encoder->codec->capabilities & AV_CODEC_CAP_DELAY) && encoder->max_b_frames > 0),
        FFillersLeft(encoder->max_b_frames > 0 ? std::min(MaxFillers, encoder->max_b_frames + 2) : 0) {}
  THeldFramesFlush(bool active, int lookAhead)
      : FActive(active), FFillersLeft(std::min(MaxFillers, lookAhead + 2)) {}

  bool Active() const { return FActive; }

  // Takes the frame popped from the queue (nullptr: the stream's end) and gives the one to send
  // now, if any. Active, it gives the previous frame, and at the end the last one as a P-frame.
  TFramePtr Next(TFramePtr frame) {
    if (!FActive) return frame;
    TFramePtr ready = std::move(FHeld);
    if (frame) {
      FHeld = std::move(frame);
    } else if (ready) {
      ready->pict_type = AV_PICTURE_TYPE_P;
      FLast = Reference(ready.get());
    }
    return ready;
  }

  // One picture of the stream went to the encoder (not a filler).
  void Sent() { ++FFramesSent; }

  // After the end: a copy of the last picture to send while the encoder still owes packets,
  // or nullptr when it owes none (or gave up owing).
  TFramePtr Filler() {
    if (!FActive || !FLast || FPackets >= FFramesSent || FFillersLeft <= 0) return nullptr;
    --FFillersLeft;
    TFramePtr filler = Reference(FLast.get());
    FLast->pts = FLast->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : FLast->pts + 1;
    filler->pts = FLast->pts;
    return filler;
  }

  // A packet came out: false for one past the stream's pictures, a filler's own, to be dropped.
  bool Keep() {
    if (!FActive) return true;
    return ++FPackets <= FFramesSent;
  }

 private:
  static TFramePtr Reference(const AVFrame* frame) {
    TFramePtr copy = MakeFrame();
    int ret = av_frame_ref(copy.get(), frame);
    if (ret < 0) throw TTranscodeError("cannot keep the last picture: " + AvErrorText(ret));
    return copy;
  }

  bool FActive;
  int FFillersLeft;
  TFramePtr FHeld;
  TFramePtr FLast;
  int64_t FFramesSent = 0;
  int64_t FPackets = 0;
};
