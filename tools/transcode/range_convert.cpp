#include "range_convert.h"

extern "C" {
#include <libavutil/macros.h>
}

namespace {

// x / 255 rounded down for 0 <= x <= 65534, using only 16-bit arithmetic so that the
// loops below vectorise (a plain division by 255 does not).
inline uint16_t Divide255(uint16_t x) { return static_cast<uint16_t>((x + 1 + (x >> 8)) >> 8); }

}  // namespace

// y' = 16 + y * 219 / 255 and c' = 128 + (c - 128) * 224 / 255, rounded: the "+ 127" rounds and
// the constant terms fold the offsets in (16 * 255 and 128 * (255 - 224)), keeping all terms
// non-negative and below 2^16.
void LumaFullToLimited(const uint8_t* source, uint8_t* target, size_t count) {
  for (size_t i = 0; i < count; ++i)
    target[i] = static_cast<uint8_t>(Divide255(static_cast<uint16_t>(source[i] * 219 + 16 * 255 + 127)));
}

void ChromaFullToLimited(const uint8_t* source, uint8_t* target, size_t count) {
  for (size_t i = 0; i < count; ++i)
    target[i] = static_cast<uint8_t>(Divide255(static_cast<uint16_t>(source[i] * 224 + 128 * 31 + 127)));
}

TLimitedRangeConverter::~TLimitedRangeConverter() {
  // Frames still held downstream keep their buffers; the pool goes when the last returns.
  av_buffer_pool_uninit(&FPool);
}

TFramePtr TLimitedRangeConverter::Convert(const AVFrame* source) {
  int chromaWidth = (source->width + 1) / 2, chromaHeight = (source->height + 1) / 2;
  if (!FPool || source->width != FWidth || source->height != FHeight) {
    av_buffer_pool_uninit(&FPool);
    // Rows aligned for the widest SIMD the codecs use.
    constexpr int Align = 64;
    FLinesize[0] = FFALIGN(source->width, Align);
    FLinesize[1] = FLinesize[2] = FFALIGN(chromaWidth, Align);
    FPlaneOffset[0] = 0;
    FPlaneOffset[1] = static_cast<size_t>(FLinesize[0]) * static_cast<size_t>(source->height);
    FPlaneOffset[2] = FPlaneOffset[1] + static_cast<size_t>(FLinesize[1]) * static_cast<size_t>(chromaHeight);
    size_t size = FPlaneOffset[2] + static_cast<size_t>(FLinesize[2]) * static_cast<size_t>(chromaHeight) + Align;
    FPool = av_buffer_pool_init(size, av_buffer_alloc);
    if (!FPool) throw std::bad_alloc();
    FWidth = source->width;
    FHeight = source->height;
  }
  TFramePtr target = MakeFrame();
  target->buf[0] = av_buffer_pool_get(FPool);
  if (!target->buf[0] || av_frame_copy_props(target.get(), source) < 0) throw std::bad_alloc();
  target->format = AV_PIX_FMT_YUV420P;
  target->width = source->width;
  target->height = source->height;
  target->color_range = AVCOL_RANGE_MPEG;
  for (int plane = 0; plane < 3; ++plane) {
    target->data[plane] = target->buf[0]->data + FPlaneOffset[plane];
    target->linesize[plane] = FLinesize[plane];
  }
  for (int y = 0; y < source->height; ++y)
    LumaFullToLimited(source->data[0] + static_cast<ptrdiff_t>(y) * source->linesize[0],
                      target->data[0] + static_cast<ptrdiff_t>(y) * target->linesize[0], static_cast<size_t>(source->width));
  for (int plane = 1; plane <= 2; ++plane)
    for (int y = 0; y < chromaHeight; ++y)
      ChromaFullToLimited(source->data[plane] + static_cast<ptrdiff_t>(y) * source->linesize[plane],
                          target->data[plane] + static_cast<ptrdiff_t>(y) * target->linesize[plane],
                          static_cast<size_t>(chromaWidth));
  return target;
}
