/*
 * Loads a whole program stream file into memory and steps from start code to start code, letting
 * each header's own length say where the next one begins. Pack headers open a new entry in the
 * result, and the PES packets that follow are filed under the latest one, so order in the file
 * decides ownership. The first error ends the walk, but what was gathered before it is still
 * returned. The two functions at the end work only on that result and compare its 90 kHz clocks.
 */
#include "program_stream_walk.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

constexpr int PackStart = 0xBA, SystemHeader = 0xBB, EndCode = 0xB9;

// A 33-bit timestamp in five bytes: xxxx t32..30 1, t29..15 1, t14..0 1.
int64_t ReadTimestamp(const unsigned char* b) {
  // The high parts are widened to 64 bits before shifting, since three bits moved up by 30
  // overflow a 32-bit int. The lowest bit of bytes 0, 2 and 4 is a marker and is dropped. For
  // example 21 00 05 BF 21 gives 65536 + 24448 + 16 = 90000 ticks, one second.
  return (int64_t{b[0] >> 1 & 7} << 30) | (int64_t{b[1]} << 22) | (int64_t{b[2] >> 1} << 15) |
         (int64_t{b[3]} << 7) | (b[4] >> 1);
}

class TWalker {
 public:
  explicit TWalker(std::string data) : FData(std::move(data)) {}

  TProgramStream Walk() {
    size_t at = 0;
    while (at + 4 <= FData.size() && FStream.Error.empty()) {
      if (Byte(at) != 0 || Byte(at + 1) != 0 || Byte(at + 2) != 1) {
        FStream.Error = "no start code at byte " + std::to_string(at);
        break;
      }
      const int code = Byte(at + 3);
      if (code == EndCode) break;
      const size_t next = code == PackStart ? Pack(at) : code == SystemHeader ? System(at) : Packet(at, code);
      // A pack header has already pushed its own entry by now, so its bytes count towards the new
      // pack and not the one before.
      if (!FStream.Packs.empty()) FStream.Packs.back().Bytes += static_cast<int64_t>(next - at);
      at = next;
    }
    // A member is not moved implicitly on return. The move leaves the walker without its result,
    // so Walk is meant for one call.
    return std::move(FStream);
  }

 private:
  // The cast keeps bytes from 0x80 up positive where char is signed; without it no comparison with
  // a code such as 0xBA would match. Past the end it gives 0.
  int Byte(size_t at) const { return at < FData.size() ? static_cast<unsigned char>(FData[at]) : 0; }
  const unsigned char* At(size_t at) const { return reinterpret_cast<const unsigned char*>(FData.data()) + at; }
  bool Fits(size_t at, size_t size) {
    if (at + size <= FData.size()) return true;
    FStream.Error = "cut short at byte " + std::to_string(at);
    return false;
  }

  size_t Pack(size_t at) {
    TPack pack;
    const size_t b = at + 4;
    if (!Fits(b, 10)) return FData.size();
    size_t end;
    if ((Byte(b) & 0xC0) == 0x40) {  // MPEG-2: 01 SCR 3 bits, marker, 15, marker, 15, marker, extension...
      pack.Scr = (int64_t{Byte(b) >> 3 & 7} << 30) | (int64_t{Byte(b) & 3} << 28) | (int64_t{Byte(b + 1)} << 20) |
                 (int64_t{Byte(b + 2) >> 3} << 15) | (int64_t{Byte(b + 2) & 3} << 13) | (int64_t{Byte(b + 3)} << 5) |
                 (Byte(b + 4) >> 3);
      // The rate counts units of 50 bytes a second, hence 400 bits. Bytes 01 89 C3 give 16384 +
      // 8768 + 48 = 25200, which is 10080000 bit/s.
      pack.MuxRate = ((int64_t{Byte(b + 6)} << 14) | (Byte(b + 7) << 6) | (Byte(b + 8) >> 2)) * 400;
      // The low three bits of the tenth byte count the stuffing bytes, 0 to 7, that follow the
      // header.
      end = b + 10 + (Byte(b + 9) & 7);
    } else {  // MPEG-1: 0010 SCR as a timestamp, then 1 mux rate (22 bits) 1
      pack.Scr = ReadTimestamp(At(b));
      pack.MuxRate = ((int64_t{Byte(b + 5) & 0x7F} << 15) | (Byte(b + 6) << 7) | (Byte(b + 7) >> 1)) * 400;
      end = b + 8;
    }
    FStream.Packs.push_back(pack);
    return end;
  }

  // Length, rate bound (3), audio bound, flags and video bound, reserved; then 3 bytes a stream.
  size_t System(size_t at) {
    if (!Fits(at, 6)) return FData.size();
    const size_t end = at + 6 + ((Byte(at + 4) << 8) | Byte(at + 5));
    for (size_t entry = at + 12; entry + 3 <= end && (Byte(entry) & 0x80); entry += 3) {
      const int64_t size = ((Byte(entry + 1) & 0x1F) << 8) | Byte(entry + 2);
      // One bit picks the unit: E0 E0 E8 declares 232 * 1024 = 237568 bytes for stream 0xE0, while
      // C0 C0 20 declares 32 * 128 = 4096 for 0xC0.
      const int64_t bytes = size * ((Byte(entry + 1) & 0x20) ? 1024 : 128);
      int64_t& bound = FStream.BufferBounds[Byte(entry)];
      bound = std::max(bound, bytes);
    }
    return end;
  }

  size_t Packet(size_t at, int code) {
    if (!Fits(at, 6)) return FData.size();
    const size_t end = at + 6 + ((Byte(at + 4) << 8) | Byte(at + 5));
    if (!Fits(at, end - at)) return FData.size();
    if (code < 0xBD || code == 0xBE || code == 0xBF) return end;  // map, padding, navigation: no timestamps
    // The packet is stored through Packs.back(), which is undefined on an empty vector.
    if (FStream.Packs.empty()) {
      FStream.Error = "a packet before the first pack header";
      return end;
    }
    TPesPacket packet;
    packet.StreamId = code;
    size_t p = at + 6;
    if ((Byte(p) & 0xC0) == 0x80) {  // MPEG-2: flags, header length, then the fields
      const int flags = Byte(p + 1);
      // The header length covers the timestamps and whatever other optional fields follow, so the
      // payload is found without parsing them. A packet length of 2028 with a header length of 5
      // leaves 2028 - 8 = 2020 payload bytes.
      const size_t payload = p + 3 + Byte(p + 2);
      if (flags & 0x80) packet.Pts = ReadTimestamp(At(p + 3));
      if (flags & 0x40) packet.Dts = ReadTimestamp(At(p + 8));
      p = payload;
    } else {  // MPEG-1: stuffing, an optional buffer size, then 0010 PTS, 0011 PTS DTS or 0x0F
      while (p < end && Byte(p) == 0xFF) ++p;
      if ((Byte(p) & 0xC0) == 0x40) p += 2;
      if ((Byte(p) & 0xF0) == 0x20) {
        packet.Pts = ReadTimestamp(At(p));
        p += 5;
      } else if ((Byte(p) & 0xF0) == 0x30) {
        packet.Pts = ReadTimestamp(At(p));
        packet.Dts = ReadTimestamp(At(p + 5));
        p += 10;
      } else {
        p += 1;
      }
    }
    // Both offsets are unsigned, so a header that claims to run beyond the packet would wrap to a
    // huge size without this test.
    packet.PayloadBytes = end > p ? static_cast<int64_t>(end - p) : 0;
    FStream.Packs.back().Packets.push_back(packet);
    return end;
  }

  std::string FData;
  TProgramStream FStream;
};

}  // namespace

TProgramStream WalkProgramStream(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    TProgramStream none;
    none.Error = "cannot open " + path;
    return none;
  }
  return TWalker(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())).Walk();
}

std::string PacketsBehindTheClock(const TProgramStream& stream) {
  std::string found;
  int count = 0;
  for (const TPack& pack : stream.Packs)
    for (const TPesPacket& packet : pack.Packets) {
      const int64_t time = packet.DecodingTime();
      // The order of the tests matters: count rises only for packets that are really late, and
      // goes on rising after the fifth so that the closing line can tell how many were left out. A
      // time equal to the SCR is not late.
      if (time < 0 || time >= pack.Scr || ++count > 5) continue;
      found += "stream " + std::to_string(packet.StreamId) + ": decoded at " + std::to_string(time / 90000.0) +
               " s, in a pack of SCR " + std::to_string(pack.Scr / 90000.0) + " s\n";
    }
  if (count > 5) found += "and " + std::to_string(count - 5) + " more\n";
  return found;
}

double LargestClockStep(const TProgramStream& stream) {
  // Starting from 0 means that a clock jumping backwards is ignored, and that fewer than two packs
  // give 0.
  int64_t largest = 0;
  for (size_t i = 1; i < stream.Packs.size(); ++i)
    largest = std::max(largest, stream.Packs[i].Scr - stream.Packs[i - 1].Scr);
  return largest / 90000.0;
}
