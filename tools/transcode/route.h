#pragma once

// What the orchestrator sees of every route a source stream takes to the output (decoded and
// encoded again, or copied), so it drives them all alike.

#include "av_support.h"

class TRoute {
 public:
  virtual ~TRoute() = default;

  virtual int InputIndex() const = 0;
  virtual int Slot() const = 0;  // the output stream's slot in the muxer
  virtual bool IsVideo() const = 0;
  // Seconds from the file's start the stream's decoded media reaches so far, the clock the
  // other kind of stream is laid against; < 0 for none (yet, or a copied stream).
  virtual double Clock() const { return -1; }

  // One packet of the stream; besideClock is the other kind's Clock. frame is scratch space.
  virtual void Take(AVPacket* packet, AVFrame* frame, double besideClock) = 0;
  // The end of the stream: drains what the route still holds and waits until it is written.
  virtual void Finish(AVFrame* frame, double besideClock) = 0;
};
