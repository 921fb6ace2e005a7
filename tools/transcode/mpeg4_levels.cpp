#include "mpeg4_levels.h"

#include <cstring>

namespace {

struct TLevelLimits {
  int Level;                      // as coded in profile_and_level_indication's low bits
  int64_t MacroblocksPerFrame;    // the VCV buffer size
  int64_t MacroblocksPerSecond;   // the VCV decoder rate
  int64_t BitRate;                // bit/s
};

// ISO/IEC 14496-2:2004 (MPEG-4 Visual), Annex N, the levels of the Simple profile (L4a, L5 and
// L6 as added by its amendments) and of the Advanced Simple profile; lowest first. Level 0 of
// each profile is left out: it adds limits on the stream's structure to those of level 1.
constexpr TLevelLimits SimpleLevels[] = {
    {1, 99, 1485, 64000},          // QCIF
    {2, 396, 5940, 128000},        // CIF
    {3, 396, 11880, 384000},       // CIF
    {4, 1200, 36000, 4000000},     // L4a: VGA
    {5, 1620, 40500, 8000000},     // D1
    {6, 3600, 108000, 12000000},   // 720p
};
constexpr TLevelLimits AdvancedSimpleLevels[] = {
    {1, 99, 2970, 128000},         // QCIF
    {2, 396, 5940, 384000},        // CIF
    {3, 396, 11880, 768000},       // CIF
    {7, 396, 11880, 1500000},      // L3b
    {4, 792, 23760, 3000000},      // 352x576
    {5, 1620, 48600, 8000000},     // D1
};

template <size_t N>
int LowestLevel(const TLevelLimits (&levels)[N], int64_t perFrame, double perSecond, int64_t bitRate) {
  if (bitRate <= 0) return levels[N - 1].Level;
  for (const TLevelLimits& limits : levels)
    if (perFrame <= limits.MacroblocksPerFrame && perSecond <= limits.MacroblocksPerSecond + 0.5 &&
        bitRate <= limits.BitRate)
      return limits.Level;
  return levels[N - 1].Level;
}

}  // namespace

TMpeg4ProfileLevel ChooseMpeg4ProfileLevel(int width, int height, AVRational frameRate, int64_t bitRate,
                                           bool advanced) {
  const int64_t perFrame = static_cast<int64_t>((width + 15) / 16) * ((height + 15) / 16);
  const double perSecond = frameRate.num > 0 && frameRate.den > 0 ? perFrame * av_q2d(frameRate) : 0;
  TMpeg4ProfileLevel chosen;
  chosen.Profile = advanced ? FF_PROFILE_MPEG4_ADVANCED_SIMPLE : FF_PROFILE_MPEG4_SIMPLE;
  chosen.Level = advanced ? LowestLevel(AdvancedSimpleLevels, perFrame, perSecond, bitRate)
                          : LowestLevel(SimpleLevels, perFrame, perSecond, bitRate);
  return chosen;
}

void SetMpeg4ProfileLevel(AVCodecContext* encoder) {
  if (encoder->codec_id != AV_CODEC_ID_MPEG4 || std::strcmp(encoder->codec->name, "mpeg4") != 0) return;
  if (encoder->profile != FF_PROFILE_UNKNOWN || encoder->level != FF_LEVEL_UNKNOWN) return;
  // The same tools that make libavcodec's encoder choose Advanced Simple itself.
  const bool advanced = encoder->max_b_frames > 0 || (encoder->flags & AV_CODEC_FLAG_QPEL);
  const int64_t bitRate = encoder->rc_max_rate > encoder->bit_rate ? encoder->rc_max_rate : encoder->bit_rate;
  const bool rateKnown = !(encoder->flags & AV_CODEC_FLAG_QSCALE);
  const TMpeg4ProfileLevel chosen =
      ChooseMpeg4ProfileLevel(encoder->width, encoder->height, encoder->framerate, rateKnown ? bitRate : 0, advanced);
  encoder->profile = chosen.Profile;
  encoder->level = chosen.Level;
}
