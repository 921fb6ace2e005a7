#pragma once

// Full-range ("JPEG") 8-bit 4:2:0 pictures to the limited range every encoder here expects.

#include "av_support.h"

extern "C" {
#include <libavutil/buffer.h>
}

#include <cstddef>
#include <cstdint>

// One row of full-range luma (0..255) to limited range (16..235), rounded to nearest.
void LumaFullToLimited(const uint8_t* source, uint8_t* target, size_t count);
// One row of full-range chroma (0..255 around 128) to limited range (16..240), rounded to nearest.
void ChromaFullToLimited(const uint8_t* source, uint8_t* target, size_t count);

// Picture buffers for converted frames, recycled once the encoder lets go of them so that no
// frame costs an allocation (fresh pages fault in one by one and cost more than the conversion).
class TLimitedRangeConverter {
 public:
  TLimitedRangeConverter() = default;
  TLimitedRangeConverter(const TLimitedRangeConverter&) = delete;
  TLimitedRangeConverter& operator=(const TLimitedRangeConverter&) = delete;
  ~TLimitedRangeConverter();

  // A new limited-range YUV420P frame holding the YUVJ420P (or full-range YUV420P) picture of
  // `source`, with its timing and properties. Throws std::bad_alloc when memory runs out.
  TFramePtr Convert(const AVFrame* source);

 private:
  AVBufferPool* FPool = nullptr;
  int FWidth = 0, FHeight = 0;
  int FLinesize[3] = {};
  size_t FPlaneOffset[3] = {};
};
