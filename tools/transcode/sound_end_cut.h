#pragma once

// The end of the sound in a container that plays every sample an encoder writes.

#include "av_support.h"

#include <algorithm>
#include <deque>
#include <vector>

// AVI has no edit list: a player hears every sample of every packet, so the silence an encoder
// pads its last frame with and flushes after it is heard as sound the source never had, and so
// is the lead-in that makes the sound wait for pictures players show a frame late. Packets
// whose samples all lie past the source's sound are left out: the track then ends with the
// source's sound, at most one frame later. Timestamps are the encoder's, where a packet's pts
// is where its first sample is heard.
class TSoundEndCut {
 public:
  TSoundEndCut() = default;  // cuts nothing
  // leadIn: samples the sound was moved later by, taken off its end again.
  explicit TSoundEndCut(int64_t leadIn) : FActive(true), FLeadIn(std::max<int64_t>(leadIn, 0)) {}

  bool Active() const { return FActive; }

  // Every frame sent to the encoder, in the encoder's time base.
  void FrameSent(int64_t pts, int samples) {
    if (pts != AV_NOPTS_VALUE) FEnd = std::max(FEnd, pts + samples);
  }

  // Takes the packet; those sure to start before the end come out in order. Packets are held
  // back while the sound still to come could end before them.
  void Take(TPacketPtr packet, std::vector<TPacketPtr>& ready) {
    FHeld.push_back(std::move(packet));
    Release(ready);
  }

  // After the encoder's last packet: what starts before the end comes out, the rest is dropped.
  void Finish(std::vector<TPacketPtr>& ready) {
    Release(ready);
    FHeld.clear();
  }

 private:
  void Release(std::vector<TPacketPtr>& ready) {
    const int64_t end = FEnd - FLeadIn;
    while (!FHeld.empty() && (FHeld.front()->pts == AV_NOPTS_VALUE || FHeld.front()->pts < end)) {
      ready.push_back(std::move(FHeld.front()));
      FHeld.pop_front();
    }
  }

  bool FActive = false;
  int64_t FLeadIn = 0;
  int64_t FEnd = INT64_MIN / 2;  // where the sound sent so far ends
  std::deque<TPacketPtr> FHeld;
};
