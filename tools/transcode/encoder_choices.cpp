/*
 * Chooses the values codecs are opened with by matching what the job asks for and the source has
 * against what the codec accepts. Unusable input leads to a default, such as 25 frames a second or
 * 44100 Hz, rather than to an error. The codec's lists have no count: each is walked up to its end
 * marker, and its first entry is often the last resort. EncoderChannelLayouts yields a list in the
 * form EncoderChannelLayout expects, and HighestSampleRate a limit in the form EncoderSampleRate
 * expects.
 */
#include "encoder_choices.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

AVRational NearestRate(AVRational rate, const AVRational* list, size_t count) {
  // The list must not be empty. On a tie the earlier entry stays: 24.5 against StandardMpegRates
  // gives 24, not 25.
  AVRational best = list[0];
  double bestDistance = INFINITY;
  for (size_t i = 0; i < count; ++i) {
    double distance = std::fabs(av_q2d(list[i]) - av_q2d(rate));
    if (distance < bestDistance) {
      bestDistance = distance;
      best = list[i];
    }
  }
  return best;
}

bool PlausibleRate(AVRational rate) {
  // The signs are tested first, so av_q2d never divides by zero here.
  return rate.num > 0 && rate.den > 0 && av_q2d(rate) >= 1 && av_q2d(rate) <= 240;
}

AVRational EncoderFrameRate(AVRational wanted, AVRational average, const AVCodec* codec) {
  AVRational rate = wanted;
  if (!PlausibleRate(rate)) {
    rate = average;
    if (!PlausibleRate(rate)) rate = {25, 1};
  }
  if (codec->id == AV_CODEC_ID_MPEG1VIDEO || codec->id == AV_CODEC_ID_MPEG2VIDEO) {
    // For example, 15 frames a second becomes 24000/1001, the lowest rate in the table.
    rate = NearestRate(rate, StandardMpegRates, std::size(StandardMpegRates));
  } else if (codec->supported_framerates) {
    int index = av_find_nearest_q_idx(rate, codec->supported_framerates);
    rate = codec->supported_framerates[index];
  }
  // MPEG-4 part 2 cannot express time bases beyond 16 bits.
  AVRational reduced{25, 1};
  // Finds a close fraction with both terms within the limit: 10000000/333667 becomes 2997/100.
  av_reduce(&reduced.num, &reduced.den, rate.num, rate.den, 65535);
  if (!PlausibleRate(reduced)) reduced = {25, 1};
  return reduced;
}

int DecoderThreadCount(double sourcePixelRate, double outputPixelRate, double sourceBitsPerPixel, int cpuCount) {
  // From 1920x1080 to 640x360 at the same rate the output has a ninth of the pixels, so the result
  // is 0. Otherwise four cores give 4 threads for a dense source and 3 for a flat one. The floor
  // of 1 matters because 0 would mean every core.
  if (outputPixelRate * 2 < sourcePixelRate) return 0;
  return sourceBitsPerPixel >= DenseSourceBitsPerPixel ? std::max(1, cpuCount) : std::max(1, cpuCount - 1);
}

// Four cores give 2 threads, and three or fewer give 1; the floor keeps the result from reaching
// 0, which FFmpeg takes as automatic.
int VideoEncoderThreadCount(int cpuCount) { return std::max(1, cpuCount - 2); }

TPictureSize LargestPicture(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_MPEG4: return {8191, 8191};
    case AV_CODEC_ID_MPEG1VIDEO: return {4095, 4095};
    case AV_CODEC_ID_MPEG2VIDEO: return {16383, 16383};
    case AV_CODEC_ID_H263: return {2048, 1152};
    // {0, 0} means no limit is known, so a caller must test for it before comparing sizes.
    default: return {};
  }
}

AVPixelFormat EncoderPixelFormat(const AVPixelFormat* supported) {
  if (!supported) return AV_PIX_FMT_YUV420P;
  for (const AVPixelFormat* f = supported; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == AV_PIX_FMT_YUV420P) return AV_PIX_FMT_YUV420P;
  return supported[0];
}

AVRational ScaledSampleAspect(AVRational sourceSar, int sourceWidth, int sourceHeight, int width, int height) {
  if (sourceSar.num <= 0 || sourceSar.den <= 0) sourceSar = {1, 1};
  // For 720x576 with 16:15 pixels scaled to 640x480, 16/15 times 345600/368640 is 1:1, so the
  // output has square pixels.
  AVRational sar = av_mul_q(sourceSar, AVRational{sourceWidth * height, sourceHeight * width});
  AVRational reduced{1, 1};
  av_reduce(&reduced.num, &reduced.den, sar.num, sar.den, 255);
  // A ratio too extreme for terms up to 255 can reduce to zero, which is no usable shape.
  if (reduced.num <= 0 || reduced.den <= 0) reduced = {1, 1};
  return reduced;
}

int EncoderSampleRate(int wanted, const int* supported, int highest) {
  int rate = wanted > 0 ? wanted : 44100;
  if (supported) {
    // The list ends with 0, and on a tie the earlier rate stays. With 48000 and 24000 listed,
    // 44100 gives 48000.
    int best = supported[0];
    for (const int* r = supported; *r; ++r)
      if (std::abs(*r - rate) < std::abs(best - rate)) best = *r;
    rate = best;
  }
  return highest > 0 ? std::min(rate, highest) : rate;
}

int HighestSampleRate(const AVCodec* codec) {
  return codec->id == AV_CODEC_ID_WMAV1 || codec->id == AV_CODEC_ID_WMAV2 ? 48000 : 0;
}

const AVChannelLayout* EncoderChannelLayouts(const AVCodec* codec) {
  if (codec->ch_layouts) return codec->ch_layouts;
  // Static, because the caller gets a pointer to it. The empty last layout, with no channels, is
  // the end marker EncoderChannelLayout looks for.
  static const AVChannelLayout wma[] = {AV_CHANNEL_LAYOUT_MONO, AV_CHANNEL_LAYOUT_STEREO, {}};
  // libopus maps only Vorbis's channel orders (5.1 with back speakers, not side ones); at the
  // bit rates a WebM gets, six channels are the most worth keeping.
  static const AVChannelLayout opus[] = {AV_CHANNEL_LAYOUT_MONO,         AV_CHANNEL_LAYOUT_STEREO,
                                         AV_CHANNEL_LAYOUT_SURROUND,     AV_CHANNEL_LAYOUT_QUAD,
                                         AV_CHANNEL_LAYOUT_5POINT0_BACK, AV_CHANNEL_LAYOUT_5POINT1_BACK,
                                         {}};
  if (codec->id == AV_CODEC_ID_WMAV1 || codec->id == AV_CODEC_ID_WMAV2) return wma;
  // The name is checked too, because FFmpeg's own Opus encoder has the same codec id.
  if (codec->id == AV_CODEC_ID_OPUS && std::strcmp(codec->name, "libopus") == 0) return opus;
  return nullptr;
}

namespace {

// How many of a layout's speakers source has too; layouts without a speaker mask share none.
int SharedSpeakers(const AVChannelLayout& layout, const AVChannelLayout& source) {
  // The mask holds one bit for each speaker only in native order. 5.1 with side speakers and 5.1
  // with back ones share four: front left, front right, centre and LFE.
  if (layout.order != AV_CHANNEL_ORDER_NATIVE || source.order != AV_CHANNEL_ORDER_NATIVE) return 0;
  return std::popcount(layout.u.mask & source.u.mask);
}

}  // namespace

void EncoderChannelLayout(int requestedChannels, const AVChannelLayout& source, const AVChannelLayout* supported,
                          AVChannelLayout* layout) {
  int channels = requestedChannels > 0 ? requestedChannels : source.nb_channels;
  if (channels <= 0) channels = 2;
  *layout = AVChannelLayout{};
  // A source layout in another order is not copied; the default for its channel count stands in
  // for it.
  if (requestedChannels <= 0 && source.order == AV_CHANNEL_ORDER_NATIVE) {
    if (av_channel_layout_copy(layout, &source) < 0) throw std::bad_alloc();
  } else {
    av_channel_layout_default(layout, channels);
  }
  if (!supported) return;
  const AVChannelLayout* chosen = nullptr;
  // The comparison returns 0 for equal layouts, hence the negation.
  for (const AVChannelLayout* l = supported; l->nb_channels; ++l)
    if (!av_channel_layout_compare(l, layout)) chosen = l;
  // Catches 5.1 with side speakers going into libopus, which takes the six-channel layout with
  // back speakers instead.
  for (const AVChannelLayout* l = supported; !chosen && l->nb_channels; ++l)
    if (l->nb_channels == channels) chosen = l;
  // More channels than the encoder takes: a down-mix to as many as it holds (never to mono),
  // of the same speakers.
  const auto better = [&](const AVChannelLayout* l, const AVChannelLayout* than) {
    // The channel count decides first and shared speakers only break a tie, so 7.1 into libopus
    // becomes 5.1 rather than quad.
    if (!than || l->nb_channels != than->nb_channels) return !than || l->nb_channels > than->nb_channels;
    return SharedSpeakers(*l, *layout) > SharedSpeakers(*than, *layout);
  };
  if (!chosen) {
    const AVChannelLayout* mix = nullptr;
    for (const AVChannelLayout* l = supported; l->nb_channels; ++l)
      if (l->nb_channels >= 2 && l->nb_channels <= channels && better(l, mix)) mix = l;
    chosen = mix;
  }
  // Reached, for example, by mono sound when the encoder lists no mono layout.
  for (const AVChannelLayout* l = supported; !chosen && l->nb_channels; ++l)
    if (l->nb_channels == 2) chosen = l;
  if (!chosen) chosen = supported;
  // chosen points into supported, not into layout, so layout can be released before the copy.
  av_channel_layout_uninit(layout);
  if (av_channel_layout_copy(layout, chosen) < 0) throw std::bad_alloc();
}

AVSampleFormat EncoderSampleFormat(const AVSampleFormat* supported, int sourceFormat) {
  if (!supported) return static_cast<AVSampleFormat>(sourceFormat);
  // When the source's format is not listed, the first one is returned, and the samples have to be
  // converted to it before encoding.
  AVSampleFormat chosen = supported[0];
  for (const AVSampleFormat* f = supported; *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == sourceFormat) chosen = *f;
  return chosen;
}

bool StoresStartTimes(const AVOutputFormat* format) { return std::strcmp(format->name, "avi") != 0; }
