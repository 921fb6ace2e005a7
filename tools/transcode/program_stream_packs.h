#pragma once

// A pack header before every packet of an MPEG-1 system stream.

#include "av_support.h"

#include <cstdint>
#include <vector>

// MPEG-1 system streams want a system clock reference at least every 0.7 s, and players read
// positions and lengths from it, but FFmpeg's MPEG-1 muxer writes a pack header (which carries
// it) only every two seconds' worth of packets at the streams' declared bitrates: more than
// two seconds apart once the video outgrows its declared rate. The muxer reads those rates
// once, as it sets up, and from them also its mux rate. So for that moment it is given its own
// mux rate, worked out from the true rates, and rates that make its spacing one packet: a
// pack header before every packet, as the DVD routes (and VCDs) have.
class TPackHeaderSpacing {
 public:
  // Before avformat_write_header; options are the muxer's (its "muxrate" is added unless
  // given). Does nothing for muxers other than MPEG-1 systems or streams without rates.
  TPackHeaderSpacing(AVFormatContext* output, AVDictionary** options);
  // Puts the streams' true rates back.
  ~TPackHeaderSpacing();
  TPackHeaderSpacing(const TPackHeaderSpacing&) = delete;
  TPackHeaderSpacing& operator=(const TPackHeaderSpacing&) = delete;

 private:
  AVFormatContext* FOutput;
  std::vector<int64_t> FTrueRates;  // empty when nothing was changed
};

// The rate (bit/s) FFmpeg's MPEG-1 muxer delivers streams of these declared rates at: their
// sum, 5 % and 10 kbit/s more for the headers, up to the 400 bit/s steps of the pack header's
// field.
int64_t ProgramStreamMuxRate(const std::vector<int64_t>& rates);

// Rates, in proportion to the given ones and each at least 1, that add up to what makes the
// muxer's spacing (2 s of the sum, counted in packets of packetSize bytes) exactly one packet.
std::vector<int64_t> OnePackPerPacketRates(const std::vector<int64_t>& rates, int packetSize);
