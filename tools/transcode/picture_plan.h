#pragma once

// How a source's stored pictures become the output's, decided once from the source's first
// picture: turned upright by the display matrix phones write, cropped to even sides, fitted
// into the output's frame (with black bars where the frame's shape is fixed), and the colour
// they are written in. No media and no state: each decision is tested on its own.

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include <cstdint>
#include <string>

// What turns the stored picture upright: a transpose (rows become columns, for 90 and 270
// degrees) followed by flips.
struct TPictureTurn {
  bool Transpose = false;
  bool HFlip = false;
  bool VFlip = false;
  bool None() const { return !Transpose && !HFlip && !VFlip; }
};

// The turn a display matrix (libavutil's 3x3, 16.16 fixed point; null for none) asks for.
// Matrices that are no multiple of a right angle are left alone.
TPictureTurn TurnForDisplayMatrix(const int32_t* matrix);

// The turn as a piece of a filter chain, each filter followed by ","; "" for none.
std::string TurnFilters(const TPictureTurn& turn);

// The display shapes an output's frame may take.
enum class TFrameShapes {
  Free,  // any: the pixels take whatever shape keeps the picture's
  Dvd,   // 4:3 or 16:9, whichever is nearer; other shapes are boxed into it
  H263,  // the standard sizes' 12:11 pixels; other shapes are boxed into the frame
};

struct TPictureLayout {
  int Width = 0, Height = 0;  // the encoder's frame
  AVRational Sar{1, 1};       // its pixels' shape
  // The upright source cropped to even sides (a row or column off the bottom or right), then
  // scaled to the picture, which sits in the middle of the frame; smaller than it where boxed.
  int CropWidth = 0, CropHeight = 0;
  int PictureWidth = 0, PictureHeight = 0;
  int PictureX = 0, PictureY = 0;
  bool Crops(int width, int height) const { return CropWidth != width || CropHeight != height; }
  bool Boxed() const { return PictureWidth != Width || PictureHeight != Height; }
};

// uprightSar of 0 or less: square pixels. frameWidth/frameHeight of 0: the source's size.
TPictureLayout PlanLayout(int uprightWidth, int uprightHeight, AVRational uprightSar, int frameWidth, int frameHeight,
                          TFrameShapes shapes);

// A picture's colour as its tags describe it.
struct TPictureColour {
  AVColorPrimaries Primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic Transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace Matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange Range = AVCOL_RANGE_UNSPECIFIED;
};

// Whether a transfer is one of the HDR ones (PQ, HLG) no output format here can carry.
bool IsHdrTransfer(AVColorTransferCharacteristic transfer);

// HD by the rule players apply to untagged pictures: BT.709 from 1280 wide or more than 576
// high, BT.601 below.
bool IsHdSize(int width, int height);

// The source's colour with what its tags leave open filled in as players read it: by its size.
TPictureColour SourceColour(const TPictureColour& tagged, int width, int height);

// What an output of that size is written in and says it is: the source's primaries and
// transfer (BT.709 once an HDR source is tone-mapped), the matrix players assume for its size
// (so outputs that cannot carry tags show right too), limited range unless fullRange.
TPictureColour OutputColour(const TPictureColour& source, int width, int height, bool fullRange);

// The matrix's name for the scale filter's in_color_matrix/out_color_matrix, one name for
// each set of coefficients (BT.601's two tags are one); null when it has none.
const char* ScalerMatrixName(AVColorSpace matrix);
