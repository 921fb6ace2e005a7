#pragma once

// The conversion's pure decisions: frame rates, thread counts, sample rates, channel layouts and
// formats an encoder is opened with. No media and no state: each is tested on its own.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/rational.h>
}

#include <cstddef>

// MPEG-1/2 video allows only these rates (the encoder's list also has some it refuses).
inline constexpr AVRational StandardMpegRates[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001},
                                                   {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};

AVRational NearestRate(AVRational rate, const AVRational* list, size_t count);

// A frame rate an encoder can be opened with. Damaged headers declare rates such as
// 1/59726889, which no encoder takes and no source has.
bool PlausibleRate(AVRational rate);

// How far a stream may begin after the file's start before that start is taken for a damaged
// timestamp rather than a stream that really begins late.
inline constexpr double MaxLeadSeconds = 5;

// The rate a video encoder is opened with: wanted (the job's or the source's guessed rate), else
// the source's average, else 25; then the nearest the codec allows, within 16 bits.
AVRational EncoderFrameRate(AVRational wanted, AVRational average, const AVCodec* codec);

// Bits a source spends on each pixel from which its decoding, not the encoder, is the larger
// stage: phone and camera video (0.15-0.3), DVD and DivX rips (0.1-0.2) lie above, screen
// recordings and other flat pictures (well under 0.01) below.
inline constexpr double DenseSourceBitsPerPixel = 0.05;

// The encoder runs on its own thread beside the decoder. A dense source's decoding is the
// largest stage (H.264 to DivX on two cores: 55% of the CPU on the decoding thread): its frame
// threads get every core, so no one thread bounds the conversion. A flat one decodes cheaply and
// its frame threads only add hand-offs: one core is left to the encoder. When the output is much
// smaller, decoding is the bulk of the work and gets every core (0).
// sourceBitsPerPixel: the source's bitrate over its pixel rate, 0 when unknown.
int DecoderThreadCount(double sourcePixelRate, double outputPixelRate, double sourceBitsPerPixel, int cpuCount);

// Decoding (frame threads), filtering and the audio encoder already run beside the video
// encoder; its slice threads only pay with cores to spare. On two cores they cost CPU in
// hand-offs (DivX from a flat source: 0.74 -> 0.87 of ffmpeg's CPU) and bits in slice headers,
// and made no route faster.
int VideoEncoderThreadCount(int cpuCount);

struct TPictureSize {
  int Width = 0;
  int Height = 0;
};

// The largest picture a video format can hold, by the size fields its headers have: MPEG-4
// part 2 (DivX, Xvid, MP4, PSP) 13 bits a side, MPEG-1 12, MPEG-2 14, H.263 its largest
// standard size. None ({0, 0}) where the format sets no bound of its own below what its
// encoder checks when it opens. An encoder that takes no such check (libxvid) would otherwise
// grind through pictures no player can show.
TPictureSize LargestPicture(AVCodecID codec);

// 4:2:0 when the encoder takes it (or states nothing), else its first format.
AVPixelFormat EncoderPixelFormat(const AVPixelFormat* supported);

// The pixel shape that keeps the picture's shape when it is scaled from source to output size.
AVRational ScaledSampleAspect(AVRational sourceSar, int sourceWidth, int sourceHeight, int width, int height);

// wanted (0 or less: 44100), or the nearest of the encoder's rates when it lists them; never
// above highest (> 0), the most an encoder that lists none takes.
int EncoderSampleRate(int wanted, const int* supported, int highest = 0);

// The highest sample rate an encoder that lists no rates opens with, 0 when it states none:
// WMA refuses anything above 48 kHz.
int HighestSampleRate(const AVCodec* codec);

// The layouts an encoder takes: its own list, or, for encoders that state none but refuse
// most, what they open with (WMA: mono and stereo; libopus: the orders it maps, up to 5.1).
// Null where any layout goes.
const AVChannelLayout* EncoderChannelLayouts(const AVCodec* codec);

// The layout an audio encoder is opened with, into layout (uninitialised on entry): the
// source's when no channel count is asked for, else the default for that count; then what the
// encoder takes: the same layout, the same count, else the largest it takes within that count
// that keeps the most of the source's speakers (7.1 into 5.1, 5.1 into stereo), else stereo
// (a down-mix), else its first.
void EncoderChannelLayout(int requestedChannels, const AVChannelLayout& source, const AVChannelLayout* supported,
                          AVChannelLayout* layout);

// The source's sample format when the encoder takes it, else the encoder's first.
AVSampleFormat EncoderSampleFormat(const AVSampleFormat* supported, int sourceFormat);

// Whether the container keeps each stream's start time. AVI keeps none: its sound is laid
// from the first byte, and FFmpeg's AVI muxer writes the first video packet as frame 0
// whatever its timestamp. There a late stream is led in (silence, the first picture held)
// and an early one cut, so that both start where the file starts.
bool StoresStartTimes(const AVOutputFormat* format);
