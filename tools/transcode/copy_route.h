#pragma once

// Stream copy: the source's packets into the output unchanged but for their timestamps (and,
// for MPEG-4 leaving AVI, the packed B-frames other containers do not allow).

#include "av_support.h"
#include "codecs_and_filters.h"

class TCopyRoute {
 public:
  TCopyRoute(const TStageContext& context, AVStream* in, bool isVideo);

  int InputIndex() const { return In->index; }
  int Slot() const { return FSlot; }
  // One packet of the stream; null at the end, which drains the bitstream filter.
  void Copy(AVPacket* packet);

 private:
  TMuxer* FMuxer;
  AVStream* In = nullptr;
  int FSlot = -1;
  int64_t StartOffset = 0;
  TBsfPtr Filter;  // mpeg4_unpack_bframes for MPEG-4 leaving AVI
};
