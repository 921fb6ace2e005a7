// The picture decisions without media: the turn a display matrix asks for, the frame a picture
// is fitted into, the colour it is written in.

#include "picture_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TMatrixCase {
  const char* Name;
  // Whole-unit entries of the matrix, each -1, 0 or 1; the test scales them to fixed point.
  int A, B, C, D;
  // The exact text expected, with the comma that closes each filter; empty when there is nothing
  // to turn.
  const char* Filters;
};

// Each right-angle form, as libavutil's display matrix writes it: (p, q) shows at (a p + c q, b p + d q).
const TMatrixCase MatrixCases[] = {
    {"Identity", 1, 0, 0, 1, ""},
    {"Rotated90", 0, -1, 1, 0, "transpose=dir=cclock,"},
    {"Rotated180", -1, 0, 0, -1, "hflip,vflip,"},
    {"Rotated270", 0, 1, -1, 0, "transpose=dir=clock,"},
    {"Mirrored", -1, 0, 0, 1, "hflip,"},
    {"Flipped", 1, 0, 0, -1, "vflip,"},
    {"Transposed", 0, 1, 1, 0, "transpose=dir=cclock_flip,"},
    {"AntiTransposed", 0, -1, -1, 0, "transpose=dir=clock_flip,"},
};

TEST(PicturePlan, TurnsEachRightAngleFormUpright) {
  for (const TMatrixCase& c : MatrixCases) {
    // A display matrix holds 16.16 fixed point, so 1 is 65536, except its last column, which is
    // 2.30 and has 1 << 30 for 1.
    const int32_t matrix[9] = {c.A * 65536, c.B * 65536, 0, c.C * 65536, c.D * 65536, 0, 0, 0, 1 << 30};
    EXPECT_EQ(TurnFilters(TurnForDisplayMatrix(matrix)), c.Filters) << c.Name;
  }
  EXPECT_TRUE(TurnForDisplayMatrix(nullptr).None());
  // 45 degrees: no right angle, left as stored.
  const int32_t tilted[9] = {46341, -46341, 0, 46341, 46341, 0, 0, 0, 1 << 30};
  // 46341 is 65536 times the cosine of 45 degrees, rounded, so all four entries are nonzero and no
  // row of the table fits.
  EXPECT_TRUE(TurnForDisplayMatrix(tilted).None());
}

TEST(PicturePlan, CropsOddSidesWhereTheOutputKeepsTheSourceSize) {
  // A frame of 0x0 keeps the source's size, and a pixel shape of 0:1 means unknown, which comes
  // out as 1. Each odd side loses one: 641x361 becomes 640x360.
  TPictureLayout odd = PlanLayout(641, 361, {0, 1}, 0, 0, TFrameShapes::Free);
  EXPECT_EQ(odd.Width, 640);
  EXPECT_EQ(odd.Height, 360);
  EXPECT_EQ(odd.CropWidth, 640);
  EXPECT_TRUE(odd.Crops(641, 361));
  EXPECT_FALSE(odd.Boxed());
  EXPECT_EQ(odd.Sar.num, 1);
  TPictureLayout anamorphic = PlanLayout(720, 576, {64, 45}, 0, 0, TFrameShapes::Free);
  // Both sides are even already, so nothing is cut and the stated 64:45 passes through.
  EXPECT_FALSE(anamorphic.Crops(720, 576));
  EXPECT_EQ(anamorphic.Sar.num, 64);
  EXPECT_EQ(anamorphic.Sar.den, 45);
}

struct TFitCase {
  const char* Name;
  int Width, Height;
  AVRational Sar;
  int FrameWidth, FrameHeight;
  TFrameShapes Shapes;
  AVRational OutSar;
  // Size in stored pixels of the frame, before OutSar widens them for display.
  int PictureWidth, PictureHeight;
};

// CifOnNtsc: 352x288 with unknown pixels counts as square, a shape of 1.222. The 4:3 frame is
// wider, so the height fills 480 and the width is 480 * 1.222 * 9/8 = 660. A Free frame needs no
// bars, as its pixel shape takes up the difference: 16:9 over 320x240 gives 4:3.
const TFitCase FitCases[] = {
    {"FourThreeOnNtsc", 320, 240, {1, 1}, 720, 480, TFrameShapes::Dvd, {8, 9}, 720, 480},
    {"WideOnNtsc", 320, 180, {1, 1}, 720, 480, TFrameShapes::Dvd, {32, 27}, 720, 480},
    {"WideOnPal", 1920, 1080, {1, 1}, 720, 576, TFrameShapes::Dvd, {64, 45}, 720, 576},
    {"PortraitOnNtsc", 1080, 1920, {1, 1}, 720, 480, TFrameShapes::Dvd, {8, 9}, 304, 480},
    {"CifOnNtsc", 352, 288, {0, 1}, 720, 480, TFrameShapes::Dvd, {8, 9}, 660, 480},
    {"CinemaOnPal", 480, 200, {1, 1}, 720, 576, TFrameShapes::Dvd, {64, 45}, 720, 426},
    {"WideOnQcif", 320, 180, {1, 1}, 176, 144, TFrameShapes::H263, {12, 11}, 176, 108},
    {"PortraitOnQcif", 180, 320, {1, 1}, 176, 144, TFrameShapes::H263, {12, 11}, 74, 144},
    {"FreeFrameKeepsShapeBySar", 320, 180, {1, 1}, 320, 240, TFrameShapes::Free, {4, 3}, 320, 240},
};

TEST(PicturePlan, FitsThePictureIntoFixedFramesKeepingItsShape) {
  for (const TFitCase& c : FitCases) {
    TPictureLayout layout = PlanLayout(c.Width, c.Height, c.Sar, c.FrameWidth, c.FrameHeight, c.Shapes);
    EXPECT_EQ(layout.Width, c.FrameWidth) << c.Name;
    EXPECT_EQ(layout.Height, c.FrameHeight) << c.Name;
    // Compares the ratios by value, so an unreduced fraction still matches.
    EXPECT_EQ(av_cmp_q(layout.Sar, c.OutSar), 0) << c.Name << " " << layout.Sar.num << ":" << layout.Sar.den;
    EXPECT_EQ(layout.PictureWidth, c.PictureWidth) << c.Name;
    EXPECT_EQ(layout.PictureHeight, c.PictureHeight) << c.Name;
    // Centred, then rounded down to even, since 4:2:0 chroma covers two pixels: PortraitOnQcif has
    // (176 - 74) / 2 = 51, so 50.
    EXPECT_EQ(layout.PictureX, ((c.FrameWidth - c.PictureWidth) / 2) & ~1) << c.Name;
    // Only evenness is checked here: CinemaOnPal's exact centre would be (576 - 426) / 2 = 75.
    EXPECT_EQ(layout.PictureY % 2, 0) << c.Name;
  }
}

TEST(PicturePlan, WritesColourPlayersReadRight) {
  // HD BT.709 to an SD frame: BT.601 values, tagged so; primaries and transfer kept.
  TPictureColour hd = SourceColour({}, 1920, 1080);
  EXPECT_EQ(hd.Matrix, AVCOL_SPC_BT709);
  TPictureColour sd = OutputColour(hd, 720, 576, false);
  EXPECT_EQ(sd.Primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(sd.Matrix, AVCOL_SPC_SMPTE170M);
  EXPECT_EQ(sd.Range, AVCOL_RANGE_MPEG);
  // SMPTE 170M and BT.470BG are two tags for the same BT.601 coefficients, so the scaler must get
  // one name for both.
  EXPECT_STREQ(ScalerMatrixName(sd.Matrix), ScalerMatrixName(AVCOL_SPC_BT470BG));
  EXPECT_STRNE(ScalerMatrixName(hd.Matrix), ScalerMatrixName(sd.Matrix));
  // Untagged PAL SD stays BT.601 on an SD output.
  TPictureColour pal = SourceColour({}, 720, 576);
  // A matrix that is BT.601 already keeps its own tag, where the HD source above was given SMPTE
  // 170M for the same frame.
  EXPECT_EQ(OutputColour(pal, 720, 576, false).Matrix, AVCOL_SPC_BT470BG);
  // HDR10 is tone-mapped: the output is SDR BT.709.
  TPictureColour pq{AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG};
  EXPECT_TRUE(IsHdrTransfer(SourceColour(pq, 3840, 2160).Transfer));
  TPictureColour sdr = OutputColour(SourceColour(pq, 3840, 2160), 3840, 2160, false);
  EXPECT_EQ(sdr.Primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(sdr.Transfer, AVCOL_TRC_BT709);
  EXPECT_EQ(sdr.Matrix, AVCOL_SPC_BT709);
  // HLG, the other common HDR transfer, must be recognised as well as PQ.
  EXPECT_TRUE(IsHdrTransfer(AVCOL_TRC_ARIB_STD_B67));
}

}  // namespace
