/*
 * Works out the geometry and colour of an output picture by plain arithmetic on sizes, ratios and
 * tags. A display matrix becomes a transpose and two flips, which then become filter text; the
 * upright size and pixel shape become a crop, a scaled picture and its place in the frame. For
 * colour, gaps in the source's tags are filled first, and the result is what the output's colour
 * should be derived from, because unspecified primaries or transfer would otherwise pass straight
 * through.
 */
#include "picture_plan.h"

#include "encoder_choices.h"

#include <cmath>
#include <cstdlib>

namespace {

// Coefficients of libavutil's display matrix are 16.16 fixed point: half a unit is "none".
bool Zero(int32_t value) { return std::abs(value) < (1 << 15); }

// The floor of 2 keeps a very flat or narrow picture from vanishing; 426.67 gives 426.
int EvenRound(double value) { return std::max(2, 2 * static_cast<int>(std::lround(value / 2))); }

// av_reduce approximates when the exact terms exceed 255, and a term that ends at 0 or below falls
// back to square pixels. 9216/6480 comes out exactly, as 64/45.
AVRational Reduced(int64_t num, int64_t den) {
  AVRational reduced{1, 1};
  av_reduce(&reduced.num, &reduced.den, num, den, 255);
  if (reduced.num <= 0 || reduced.den <= 0) reduced = {1, 1};
  return reduced;
}

}  // namespace

// The matrix maps a stored pixel (p, q), rows counted downwards, to (a p + c q, b p + d q) on
// the screen, a = m[0], b = m[1], c = m[3], d = m[4].
TPictureTurn TurnForDisplayMatrix(const int32_t* matrix) {
  TPictureTurn turn;
  if (!matrix) return turn;
  const int32_t a = matrix[0], b = matrix[1], c = matrix[3], d = matrix[4];
  // Each accepted form needs its two unused coefficients near zero and the other two clearly not,
  // so a skewed or degenerate matrix matches neither and leaves the turn empty.
  if (Zero(b) && Zero(c) && !Zero(a) && !Zero(d)) {
    turn.HFlip = a < 0;
    turn.VFlip = d < 0;
  } else if (Zero(a) && Zero(d) && !Zero(b) && !Zero(c)) {
    // (p, q) -> (c q, b p): the transpose gives (q, p), the signs flip it.
    turn.Transpose = true;
    // A quarter turn clockwise has b = 1 and c = -1, which sets HFlip alone and so selects "clock"
    // in TurnFilters.
    turn.HFlip = c < 0;
    turn.VFlip = b < 0;
  }
  return turn;
}

std::string TurnFilters(const TPictureTurn& turn) {
  if (!turn.Transpose) return std::string(turn.HFlip ? "hflip," : "") + (turn.VFlip ? "vflip," : "");
  // The transpose filter's four directions are the transpose with each pair of flips.
  if (turn.HFlip && turn.VFlip) return "transpose=dir=clock_flip,";
  if (turn.HFlip) return "transpose=dir=clock,";
  if (turn.VFlip) return "transpose=dir=cclock,";
  return "transpose=dir=cclock_flip,";
}

TPictureLayout PlanLayout(int uprightWidth, int uprightHeight, AVRational uprightSar, int frameWidth, int frameHeight,
                          TFrameShapes shapes) {
  if (uprightSar.num <= 0 || uprightSar.den <= 0) uprightSar = {1, 1};
  TPictureLayout layout;
  layout.CropWidth = uprightWidth;
  layout.CropHeight = uprightHeight;
  if (frameWidth <= 0 || frameHeight <= 0) {
    // 4:2:0 pictures are made of pixel pairs: an odd side loses its last row or column.
    if (uprightWidth > 1) layout.CropWidth = uprightWidth & ~1;
    if (uprightHeight > 1) layout.CropHeight = uprightHeight & ~1;
    layout.Width = layout.PictureWidth = layout.CropWidth;
    layout.Height = layout.PictureHeight = layout.CropHeight;
    layout.Sar = Reduced(uprightSar.num, uprightSar.den);
    return layout;
  }
  // With a frame size given, the crop stays the whole source: scaling sets the picture's sides, so
  // odd source sides need no trimming.
  layout.Width = layout.PictureWidth = frameWidth;
  layout.Height = layout.PictureHeight = frameHeight;
  if (shapes == TFrameShapes::Free) {
    layout.Sar = ScaledSampleAspect(uprightSar, uprightWidth, uprightHeight, frameWidth, frameHeight);
    return layout;
  }
  const double sourceShape = av_q2d(uprightSar) * uprightWidth / uprightHeight;
  double frameShape = 0;
  if (shapes == TFrameShapes::Dvd) {
    // Logarithms compare the shapes by ratio, not by difference, so the switch from 4:3 to 16:9
    // comes at their geometric mean, about 1.54.
    const bool wide = std::fabs(std::log(sourceShape / (16.0 / 9))) < std::fabs(std::log(sourceShape / (4.0 / 3)));
    layout.Sar = wide ? Reduced(16LL * frameHeight, 9LL * frameWidth) : Reduced(4LL * frameHeight, 3LL * frameWidth);
    frameShape = wide ? 16.0 / 9 : 4.0 / 3;
  } else {
    layout.Sar = {12, 11};
    frameShape = 12.0 * frameWidth / (11.0 * frameHeight);
  }
  // The source wider than the frame keeps the full width and gets bars above and below; a narrower
  // one gets them at the sides. A 1920x800 square-pixel source in a 16:9 720x576 frame has shape
  // 2.4, so its height is 576 * 1.778 / 2.4, rounded to 426.
  if (sourceShape >= frameShape)
    layout.PictureHeight = std::min(frameHeight, EvenRound(frameHeight * frameShape / sourceShape));
  else
    layout.PictureWidth = std::min(frameWidth, EvenRound(frameWidth * sourceShape / frameShape));
  // Even offsets keep the picture on whole 4:2:0 chroma samples, so the bars may differ by two
  // rows: 150 spare rows put the picture at 74, not 75.
  layout.PictureX = ((frameWidth - layout.PictureWidth) / 2) & ~1;
  layout.PictureY = ((frameHeight - layout.PictureHeight) / 2) & ~1;
  return layout;
}

bool IsHdrTransfer(AVColorTransferCharacteristic transfer) {
  return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

bool IsHdSize(int width, int height) { return width >= 1280 || height > 576; }

// Each field is filled on its own, so a tag that is present survives beside guessed ones. Heights
// of 576 and 288 count as PAL: untagged 720x576 gets BT470BG primaries and matrix, 720x480 gets
// SMPTE170M.
TPictureColour SourceColour(const TPictureColour& tagged, int width, int height) {
  const bool hd = IsHdSize(width, height);
  const bool pal = height == 576 || height == 288;
  TPictureColour colour = tagged;
  if (colour.Primaries == AVCOL_PRI_UNSPECIFIED || colour.Primaries == AVCOL_PRI_RESERVED || colour.Primaries == AVCOL_PRI_RESERVED0)
    colour.Primaries = hd ? AVCOL_PRI_BT709 : pal ? AVCOL_PRI_BT470BG : AVCOL_PRI_SMPTE170M;
  if (colour.Transfer == AVCOL_TRC_UNSPECIFIED || colour.Transfer == AVCOL_TRC_RESERVED || colour.Transfer == AVCOL_TRC_RESERVED0)
    colour.Transfer = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
  if (colour.Matrix == AVCOL_SPC_UNSPECIFIED || colour.Matrix == AVCOL_SPC_RESERVED)
    colour.Matrix = hd ? AVCOL_SPC_BT709 : pal ? AVCOL_SPC_BT470BG : AVCOL_SPC_SMPTE170M;
  if (colour.Range == AVCOL_RANGE_UNSPECIFIED) colour.Range = AVCOL_RANGE_MPEG;
  return colour;
}

TPictureColour OutputColour(const TPictureColour& source, int width, int height, bool fullRange) {
  TPictureColour colour;
  const bool toneMapped = IsHdrTransfer(source.Transfer);
  colour.Primaries = toneMapped ? AVCOL_PRI_BT709 : source.Primaries;
  colour.Transfer = toneMapped ? AVCOL_TRC_BT709 : source.Transfer;
  // Chosen from the output's size, not the source's matrix, so an HD source scaled down to 720x576
  // keeps BT.709 primaries but is written with the SMPTE170M matrix. It reads the primaries set
  // above, so they must come first.
  colour.Matrix = IsHdSize(width, height)                ? AVCOL_SPC_BT709
                  : colour.Primaries == AVCOL_PRI_BT470BG ? AVCOL_SPC_BT470BG
                                                          : AVCOL_SPC_SMPTE170M;
  colour.Range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  return colour;
}

const char* ScalerMatrixName(AVColorSpace matrix) {
  switch (matrix) {
    case AVCOL_SPC_BT709: return "bt709";
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return "bt601";
    case AVCOL_SPC_FCC: return "fcc";
    case AVCOL_SPC_SMPTE240M: return "smpte240m";
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return "bt2020";
    // Covers RGB and unspecified too, so callers must handle null before building filter text.
    default: return nullptr;
  }
}
