#pragma once

// Where each decoded picture goes on the output's timeline, whatever damage its timestamps hold.

#include "av_support.h"
#include "encoder_choices.h"

#include <algorithm>
#include <vector>

// Where each decoded picture goes on the output's timeline. Damaged sources carry timestamps
// that jump by hours, step back, or start far from the rest, and the frame-rate filter would
// fill any jump with copies of one picture. So a jump is a discontinuity and is closed, unless
// the source itself shows that the time passed: the jump is small against the pictures' own
// spacing, the audio decoded meanwhile reaches as far, or (without audio) the declared
// duration holds it and the gap is short. One picture is held back to tell a single damaged
// timestamp (the next picture returns to the old pace) from a jump that persists.
class TVideoTimeline {
 public:
  void Start(AVRational streamTimeBase, AVRational sourceRate, double declaredSeconds) {
    FStreamTimeBase = streamTimeBase;
    // A time base coarser than a tenth of a second (a damaged rate) cannot place pictures.
    bool fine = streamTimeBase.num > 0 && streamTimeBase.den > 0 && av_q2d(streamTimeBase) <= 0.1;
    FTimeBase = fine ? streamTimeBase : AVRational{1, 90000};
    AVRational rate = PlausibleRate(sourceRate) ? sourceRate : AVRational{25, 1};
    FSpacing = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), FTimeBase));
    FDeclaredSeconds = declaredSeconds;
  }

  AVRational TimeBase() const { return FTimeBase; }
  // Where the last placed picture ends; nothing before the first.
  int64_t EndPts() const { return FLast == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : FLast + FLastDuration; }

  // streamTime: the picture's time in the stream's time base counted from the file's start,
  // or none. audioClock: seconds of audio decoded so far, < 0 when there is none to go by.
  // Pictures whose place is settled are appended to placed, in order, their pts set.
  void Place(TFramePtr frame, int64_t streamTime, double audioClock, std::vector<TFramePtr>& placed) {
    int64_t time = streamTime == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(streamTime, FStreamTimeBase, FTimeBase);
    if (FHeld) {
      int64_t next = time == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : time + FShift;
      Resolve(next, audioClock, placed);
    }
    if (time == AV_NOPTS_VALUE) {  // rare: the picture follows the last one
      Put(std::move(frame), Expected(), true, placed);
      return;
    }
    int64_t at = time + FShift;
    if (FLast == AV_NOPTS_VALUE) {
      if (at > MaxLead() || at < -MaxLead())
        Hold(std::move(frame), at);
      else
        Put(std::move(frame), at, true, placed);
    } else if (at <= FLast) {
      // A step back: a slightly wrong timestamp keeps its picture right after the last one;
      // a large one (joined recordings, a counter reset, damage) may start a new run.
      if (FLast - at <= SmallGap())
        Put(std::move(frame), FLast + 1, false, placed);
      else
        Hold(std::move(frame), at);
    } else if (at - Expected() > SmallGap()) {
      Hold(std::move(frame), at);
    } else {
      Put(std::move(frame), at, true, placed);
    }
  }

  // The end of the stream: a picture still held goes where the evidence allows.
  void Flush(double audioClock, std::vector<TFramePtr>& placed) {
    if (FHeld) Resolve(AV_NOPTS_VALUE, audioClock, placed);
  }

 private:
  int64_t Seconds(double seconds) const { return static_cast<int64_t>(seconds / av_q2d(FTimeBase)); }
  int64_t MaxLead() const { return Seconds(MaxLeadSeconds); }
  // The largest step between neighbours that is simply the source's pace.
  int64_t SmallGap() const { return std::max(Seconds(1), 4 * FSpacing); }
  int64_t Expected() const { return FLast == AV_NOPTS_VALUE ? 0 : FLast + FLastDuration; }

  void Hold(TFramePtr frame, int64_t at) {
    FHeld = std::move(frame);
    FHeldAt = at;
  }

  // Decides where the held picture goes, now that the next one (at next, or none) is known.
  void Resolve(int64_t next, double audioClock, std::vector<TFramePtr>& placed) {
    int64_t expected = Expected();
    bool persists = next != AV_NOPTS_VALUE && next > FHeldAt && next - FHeldAt <= SmallGap();
    bool gap = FLast != AV_NOPTS_VALUE && FHeldAt > expected;
    int64_t at = expected;
    if (gap && (persists || next == AV_NOPTS_VALUE) && GapIsReal(FHeldAt, FHeldAt - expected, audioClock))
      at = FHeldAt;  // time really passed: keep it, the audio stays in step
    else if (persists)
      FShift += expected - FHeldAt;  // a discontinuity: close it, and what follows moves with it
    // Otherwise one damaged timestamp: the picture takes the place the next one was due.
    Put(std::move(FHeld), at, true, placed);
  }

  bool GapIsReal(int64_t at, int64_t gap, double audioClock) const {
    double seconds = at * av_q2d(FTimeBase);
    if (audioClock >= 0) return seconds <= audioClock + 1;
    return FDeclaredSeconds > 0 && seconds <= FDeclaredSeconds + 0.5 && gap * av_q2d(FTimeBase) <= 10;
  }

  void Put(TFramePtr frame, int64_t at, bool paced, std::vector<TFramePtr>& placed) {
    int64_t duration = frame->pkt_duration > 0 ? av_rescale_q(frame->pkt_duration, FStreamTimeBase, FTimeBase) : 0;
    // A damaged duration must not stretch the last picture over hours either.
    if (duration <= 0 || duration > SmallGap()) duration = FSpacing;
    if (paced && FLast != AV_NOPTS_VALUE) {
      int64_t step = at - FLast;
      if (step > 0 && step <= SmallGap()) FSpacing = std::max<int64_t>(1, (3 * FSpacing + step) / 4);
    }
    frame->pts = at;
    FLast = at;
    FLastDuration = duration;
    placed.push_back(std::move(frame));
  }

  AVRational FStreamTimeBase{1, 25};
  AVRational FTimeBase{1, 25};
  int64_t FSpacing = 1;
  double FDeclaredSeconds = 0;
  int64_t FShift = 0;
  int64_t FLast = AV_NOPTS_VALUE;
  int64_t FLastDuration = 0;
  TFramePtr FHeld;
  int64_t FHeldAt = 0;
};
