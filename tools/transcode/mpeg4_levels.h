#pragma once

// The profile and level an MPEG-4 Part 2 stream signals, from what it holds.

#include "av_support.h"

#include <cstdint>

struct TMpeg4ProfileLevel {
  int Profile = 0;  // FF_PROFILE_MPEG4_SIMPLE or FF_PROFILE_MPEG4_ADVANCED_SIMPLE
  int Level = 0;    // the low four bits of profile_and_level_indication (L3b is 7, L0 is 8 or 0)
  // profile_and_level_indication as the visual object sequence header carries it.
  int Indication() const { return (Profile << 4) | Level; }
};

// The lowest level of the profile whose limits hold pictures of this size at this rate and
// bitrate (bit/s); the profile's highest level when none does, or when the bitrate is unknown
// (0: a constant quantizer bounds nothing). B-frames (or quarter-pel motion) need Advanced
// Simple, otherwise Simple.
TMpeg4ProfileLevel ChooseMpeg4ProfileLevel(int width, int height, AVRational frameRate, int64_t bitRate,
                                           bool advanced);

// Sets an MPEG-4 encoder's profile and level from its picture size, rate, bitrate and tools,
// unless they were asked for; before avcodec_open2. libavcodec's own MPEG-4 encoder otherwise
// signals level 1 whatever it holds.
void SetMpeg4ProfileLevel(AVCodecContext* encoder);
