#pragma once

// Stream copy: the source's packets into the output unchanged but for their timestamps (and,
// for MPEG-4 leaving AVI, the packed B-frames other containers do not allow).

#include "av_support.h"
#include "codecs_and_filters.h"
#include "route.h"

class TCopyRoute : public TRoute {
 public:
  TCopyRoute(const TStageContext& context, AVStream* in, bool isVideo);

  int InputIndex() const override { return In->index; }
  int Slot() const override { return FSlot; }
  bool IsVideo() const override { return FIsVideo; }
  void Take(AVPacket* packet, AVFrame*, double) override { Copy(packet); }
  // Drains the bitstream filter.
  void Finish(AVFrame*, double) override { Copy(nullptr); }

 private:
  // One packet of the stream; null at the end.
  void Copy(AVPacket* packet);

  TMuxer* FMuxer;
  bool FIsVideo;
  AVStream* In = nullptr;
  int FSlot = -1;
  int64_t StartOffset = 0;
  TBsfPtr Filter;  // mpeg4_unpack_bframes for MPEG-4 leaving AVI
};
