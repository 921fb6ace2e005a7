#pragma once

// An MPEG program stream (MPEG-1 system stream or MPEG-2 program stream) read pack by pack, as
// a demuxer that trusts its clock reads it: each pack's system clock reference and mux rate,
// the timestamps and payload of each PES packet it carries, and the buffer sizes the system
// header declares.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TPesPacket {
  int StreamId = 0;        // 0xE0 video, 0xC0 MPEG audio, 0xBD private (AC-3), ...
  int64_t Pts = -1;        // 90 kHz ticks, -1 when the packet carries none
  int64_t Dts = -1;        // -1 when the packet states only a PTS
  int64_t PayloadBytes = 0;
  // The decoding time of the first access unit starting in the packet (DTS, else PTS), -1 for none.
  int64_t DecodingTime() const { return Dts >= 0 ? Dts : Pts; }
};

struct TPack {
  int64_t Scr = 0;      // 90 kHz ticks
  int64_t MuxRate = 0;  // bit/s
  int64_t Bytes = 0;    // from its start code to the next pack's
  std::vector<TPesPacket> Packets;
};

struct TProgramStream {
  std::vector<TPack> Packs;
  std::map<int, int64_t> BufferBounds;  // stream id -> bytes, from the system headers (the largest)
  std::string Error;                    // where the walk could not go on; empty when it read to the end
};

TProgramStream WalkProgramStream(const std::string& path);

// The packets whose decoding time (DTS, else PTS) the clock of their pack has already passed,
// described one a line (the first five, then how many more), "" when there are none.
std::string PacketsBehindTheClock(const TProgramStream& stream);

// The largest step between consecutive packs' clocks, in seconds.
double LargestClockStep(const TProgramStream& stream);
