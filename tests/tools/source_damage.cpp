/*
 * Damages media files held as byte strings, with random byte flips, false picture sizes and frame
 * rates, and shifted timestamps. Fields are found by searching for byte patterns or stepping from
 * tag to tag, and are overwritten in place, so the length and every offset stay as they were.
 * Random choices come from the caller's generator alone, so the same seed, input and order of
 * calls repeat the same damage.
 */
#include "source_damage.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// A plain modulo makes the same picks with every standard library, which
// std::uniform_int_distribution does not promise. A zero below draws nothing.
size_t Random(std::mt19937_64& random, size_t below) { return below ? random() % below : 0; }

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Plain char may be signed, and a byte 0xE0 would then not compare equal to 0xE0; the scans read
// through this view instead.
const unsigned char* At(const TFileBytes& bytes, size_t at) {
  return reinterpret_cast<const unsigned char*>(bytes.data() + at);
}

void PutLe32(TFileBytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

void PutBe16(TFileBytes& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<char>(value >> 8);
  bytes[at + 1] = static_cast<char>(value);
}

void PutBe32(TFileBytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

uint32_t GetBe32(const TFileBytes& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | At(bytes, at)[i];
  return value;
}

}  // namespace

TFileBytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return TFileBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const TFileBytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

uint64_t FileFingerprint(const std::string& path) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  TFileBytes bytes = ReadFileBytes(path);
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash ^ bytes.size();
}

void FlipBytes(TFileBytes& bytes, double rate, std::mt19937_64& random, size_t from, size_t to) {
  if (to == 0 || to > bytes.size()) to = bytes.size();
  if (from >= to) return;
  // This counts draws, not distinct bytes, as a position can come up twice. A rate of 0.001 over
  // 5000 bytes gives 5 draws; over 500 it truncates to 0 and is raised to 1. The mask is 1 to 255,
  // never 0, so each draw changes its byte.
  size_t count = std::max<size_t>(1, static_cast<size_t>(static_cast<double>(to - from) * rate));
  for (size_t i = 0; i < count; ++i)
    bytes[from + Random(random, to - from)] ^= static_cast<char>(1 + Random(random, 255));
}

bool DeclarePictureSize(TFileBytes& bytes, uint32_t width, uint32_t height) {
  bool changed = false;
  const size_t limit = std::min<size_t>(bytes.size(), 512 * 1024);
  for (size_t i = 0; i + 8 <= limit; ++i) {
    const unsigned char* p = At(bytes, i);
    if (p[0] == 0x40 && p[1] == 0x01 && p[2] == 0 && p[3] == 0 && p[4] == 0xF0 && p[5] == 0 && p[6] == 0 && p[7] == 0) {
      PutLe32(bytes, i, width);  // bitmap header: little-endian 32-bit
      PutLe32(bytes, i + 4, height);
      changed = true;
    } else if (p[0] == 0x01 && p[1] == 0x40 && p[2] == 0 && p[3] == 0 && p[4] == 0x00 && p[5] == 0xF0 && p[6] == 0 &&
               p[7] == 0) {
      PutBe32(bytes, i, width << 16);  // MP4 track header: 16.16 fixed point
      PutBe32(bytes, i + 4, height << 16);
      changed = true;
    } else if (p[0] == 0x01 && p[1] == 0x40 && p[2] == 0x00 && p[3] == 0xF0) {
      PutBe16(bytes, i, width);  // MP4 sample entry, RealVideo header: big-endian 16-bit
      PutBe16(bytes, i + 2, height);
      changed = true;
    }
  }
  for (size_t i = 0; i + 7 <= bytes.size(); ++i) {
    const unsigned char* p = At(bytes, i);
    if (p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB3) {
      // Both sizes share three bytes, 12 bits each, hence the cap at 4095. 4000x3000 is 0xFA0 and
      // 0xBB8, stored as FA 0B B8.
      uint32_t w = std::min<uint32_t>(width, 4095), h = std::min<uint32_t>(height, 4095);
      bytes[i + 4] = static_cast<char>(w >> 4);
      bytes[i + 5] = static_cast<char>((w & 15) << 4 | h >> 8);
      bytes[i + 6] = static_cast<char>(h & 255);
      changed = true;
      break;
    }
  }
  return changed;
}

bool DeclareAviFrameRate(TFileBytes& bytes, uint32_t rate, uint32_t scale) {
  for (size_t at = bytes.find("strh"); at != std::string::npos; at = bytes.find("strh", at + 4)) {
    if (at + 8 + 28 > bytes.size() || bytes.compare(at + 8, 4, "vids") != 0) continue;
    PutLe32(bytes, at + 8 + 20, scale);
    PutLe32(bytes, at + 8 + 24, rate);
    return true;
  }
  return false;
}

bool JumpTimestamps(TFileBytes& bytes, const std::string& name, TTimestampJump jump, std::mt19937_64& random) {
  auto range = [&](size_t count, size_t& first, size_t& end) {
    // The middle third keeps the jump away from both ends: 30 packets give a first of 10 to 19.
    // Callers turn away counts under 4, so count / 3 is at least 1.
    first = jump == TTimestampJump::FirstVideoPacket ? 0 : count / 3 + Random(random, count / 3);
    end = jump == TTimestampJump::Persisting ? count : first + 1;
  };
  size_t first = 0, end = 0;
  if (EndsWith(name, ".flv") && bytes.size() > 13) {
    std::vector<size_t> tags;  // type, size (24 bits), time (24 bits), time's upper 8 bits, ...
    // Each step adds the 11-byte tag header, the payload and a 4-byte trailing length, so a
    // payload of 100 leads 115 bytes on. The mask drops the type byte read along with the size.
    for (size_t at = 13; at + 11 <= bytes.size(); at += 11 + (GetBe32(bytes, at) & 0xFFFFFF) + 4)
      if (jump == TTimestampJump::Persisting || bytes[at] == 9) tags.push_back(at);
    if (tags.size() < 4) return false;
    range(tags.size(), first, end);
    for (size_t i = first; i < end; ++i) bytes[tags[i] + 7] = 0x05;  // + 5 x 4.66 hours
    return true;
  }
  if (EndsWith(name, ".mpg") || EndsWith(name, ".vob")) {
    std::vector<size_t> pts;  // the byte holding bits 32-30 of each PES header's PTS
    for (size_t i = 0; i + 14 <= bytes.size(); ++i) {
      const unsigned char* p = At(bytes, i);
      bool video = p[3] == 0xE0;
      if (p[0] != 0 || p[1] != 0 || p[2] != 1 || !(video || p[3] == 0xC0 || p[3] == 0xBD)) continue;
      if (!video && jump != TTimestampJump::Persisting) continue;
      if ((p[6] & 0xC0) == 0x80) {  // MPEG-2 PES header
        if (p[7] & 0x80) pts.push_back(i + 9);
        continue;
      }
      size_t at = i + 6;  // MPEG-1: stuffing, a buffer size, then the PTS behind '001x'
      while (at < i + 22 && at < bytes.size() && At(bytes, at)[0] == 0xFF) ++at;
      if (at + 2 < bytes.size() && (At(bytes, at)[0] & 0xC0) == 0x40) at += 2;
      if (at < bytes.size() && ((At(bytes, at)[0] & 0xF0) == 0x20 || (At(bytes, at)[0] & 0xF0) == 0x30))
        pts.push_back(at);
    }
    if (pts.size() < 4) return false;
    range(pts.size(), first, end);
    // The mask flips the PTS's two highest bits, 32 and 31, and spares the prefix and the marker
    // bit. If both were clear, the gain is 3 x 2^31 ticks of 90 kHz, about 19.9 hours.
    for (size_t i = first; i < end; ++i) bytes[pts[i]] = static_cast<char>(bytes[pts[i]] ^ 0x0C);  // + 6.6 hours or more
    return true;
  }
  if (EndsWith(name, ".mp4") || EndsWith(name, ".mov")) {
    size_t at = bytes.find("stts");
    if (at == std::string::npos || at + 20 > bytes.size()) return false;
    uint32_t entries = GetBe32(bytes, at + 8);
    if (entries == 0) return false;
    // Entries are 8-byte pairs of sample count and duration from at + 12, and the + 4 selects the
    // duration: entry 2 has its duration at at + 32. The kind of jump plays no part here.
    PutBe32(bytes, at + 12 + 8 * Random(random, entries) + 4, 0x10000000);  // samples lasting for days
    return true;
  }
  if (EndsWith(name, ".avi") || EndsWith(name, ".divx")) {
    size_t at = bytes.find("strh");
    if (at == std::string::npos || at + 40 > bytes.size()) return false;
    PutLe32(bytes, at + 8 + 28, 0x01000000);  // the stream's start: days late
    return true;
  }
  return false;
}
