#pragma once

// Deterministic damage done to media files, shared by the damaged-source test and the damage
// campaign bench. Every function works on the file's bytes in memory and says whether it
// found what it damages.

#include <cstdint>
#include <random>
#include <string>

using TFileBytes = std::string;

TFileBytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const TFileBytes& bytes);
// A fingerprint of a file's bytes, to show it was not changed.
uint64_t FileFingerprint(const std::string& path);

// Flips rate of the bytes in [from, to) (to 0 = the end), at least one.
void FlipBytes(TFileBytes& bytes, double rate, std::mt19937_64& random, size_t from = 0, size_t to = 0);

// Declares a picture size of width x height wherever a container header states 320x240 (AVI and
// ASF bitmap headers, MP4 sample entries and track headers, RealVideo headers), and in the first
// MPEG-1/2 sequence header only (12 bits each; later headers keep the truth, so the pictures
// change size when they come).
bool DeclarePictureSize(TFileBytes& bytes, uint32_t width, uint32_t height);

// Declares the first AVI video stream's frame rate as rate/scale (strh dwRate/dwScale): a rate of
// 1/59726889 makes every frame last two years.
bool DeclareAviFrameRate(TFileBytes& bytes, uint32_t rate, uint32_t scale);

enum class TTimestampJump {
  OnePacket,        // one picture's packet from the middle third moves hours ahead; the next ones do not
  Persisting,       // every packet (pictures and sound) from there on moves hours ahead
  FirstVideoPacket  // only the first video packet moves hours ahead (MPEG program streams)
};

// Moves timestamps by hours in FLV tags, MPEG program stream PES headers (name ending .mpg or
// .vob), an MP4/MOV time-to-sample table (every later sample moves) or an AVI stream's start.
bool JumpTimestamps(TFileBytes& bytes, const std::string& name, TTimestampJump jump, std::mt19937_64& random);
