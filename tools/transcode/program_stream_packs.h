#pragma once

// A pack header before every packet of an MPEG-1 system stream.

#include "av_support.h"

#include <cstdint>
#include <string>
#include <vector>

// MPEG-1 system streams want a system clock reference at least every 0.7 s, and players read
// positions and lengths from it, but FFmpeg's MPEG-1 muxer writes a pack header (which carries
// it) only every two seconds' worth of packets at the streams' declared bitrates: more than
// two seconds apart once the video outgrows its declared rate. The muxer reads those rates
// once, as it sets up. So for that moment it is given rates that make its spacing one packet:
// a pack header before every packet, as the DVD routes (and VCDs) have.
//
// The clock a pack carries must never pass the decoding time of what it delivers. The muxer
// moves it by each pack's bytes at the mux rate, and forward to the oldest access unit still
// buffered when nothing may be sent; a video that outgrows its declared rate (as MPEG-1 at a
// DivX source's bitrate does) pushed a mux rate worked out from the declared rates seconds
// ahead of the sound. So the muxer gets a mux rate no stream can outgrow (HoldingMuxRate),
// and the clock follows the decoding times, sending each access unit at most MaxDeliveryLead
// ahead of it: pack headers are never further apart than that.
class TPackHeaderSpacing {
 public:
  // Before avformat_write_header; options are the muxer's (its "muxrate" is added unless
  // given, as is the output's max_delay). Does nothing for muxers other than MPEG-1 systems
  // or streams without rates.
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

// A mux rate at which a pack of packetSize bytes takes a whole number of 90 kHz clock ticks,
// as few as the pack header's field allows (one for packets up to 2330 bytes): far beyond any
// stream in the usual 2048-byte packs (1.47 Gbit/s), and exact in the muxer's integer steps.
int64_t HoldingMuxRate(int packetSize);

// How far ahead of its decoding time the muxer may send an access unit, in microseconds.
constexpr int64_t MaxDeliveryLead = 500000;

// Rates, in proportion to the given ones and each at least 1, that add up to what makes the
// muxer's spacing (2 s of the sum, counted in packets of packetSize bytes) exactly one packet.
std::vector<int64_t> OnePackPerPacketRates(const std::vector<int64_t>& rates, int packetSize);

// FFmpeg's DVD muxer declares no buffer at all (0 bytes) for private stream 1, the AC-3 sound,
// in its system headers: it looks for streams numbered 0xBD where it numbers AC-3 ones 0x80.
// Once the file (of packs of packetSize bytes, 0 for the muxer's default) is written, its
// system headers are put right: the sound's buffer is the 4 KB the muxer itself keeps it to.
// "" or the reason it failed.
std::string DeclareDvdSoundBuffer(const std::string& path, int packetSize);
