/*
 * Builds a text description of a media file in the style of FFmpeg's own input dump: a header
 * line, then duration, start and bitrate, then one line per stream. ProbeFile opens the input,
 * measures its length and appends each part in turn, leaving the wording of rates, times and
 * streams to the helpers above it. Exceptions end there and become the result's message.
 */
#include "av_support.h"
#include "media_length.h"
#include "transcode.h"

extern "C" {
#include <libavutil/avutil.h>
}

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

std::string Printf(const char* format, auto... values) {
  // Longer text is cut at 255 characters, so paths and stream descriptions are joined as strings
  // instead of passing through here.
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// The way FFmpeg has always shown rates: "25", "29.97", "90k".
std::string RateText(AVRational rate) {
  double value = av_q2d(rate);
  // Whole hundredths pick the format: 1500 gives 150000, no multiple of 100000, so "1500"; 1000
  // gives 100000, so "1k".
  uint64_t hundredths = static_cast<uint64_t>(std::llround(value * 100));
  if (!hundredths) return Printf("%1.4f", value);
  if (hundredths % 100) return Printf("%3.2f", value);
  if (hundredths % (100 * 1000)) return Printf("%1.0f", value);
  return Printf("%1.0fk", value / 1000);
}

std::string DurationText(int64_t duration) {
  if (duration == AV_NOPTS_VALUE || duration < 0) return "N/A";
  // 1999999 becomes 2004999 and prints as 00:00:02.00; values too near INT64_MAX stay unrounded to
  // avoid overflow.
  duration += duration <= INT64_MAX - 5000 ? 5000 : 0;  // round to hundredths
  int64_t seconds = duration / AV_TIME_BASE;
  int64_t micro = duration % AV_TIME_BASE;
  int64_t minutes = seconds / 60;
  seconds %= 60;
  int64_t hours = minutes / 60;
  minutes %= 60;
  return Printf("%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%02" PRId64, hours, minutes, seconds,
                (100 * micro) / AV_TIME_BASE);
}

std::string StreamText(const AVStream* stream) {
  TCodecContextPtr context(avcodec_alloc_context3(nullptr));
  if (!context) throw std::bad_alloc();
  // Only this stream reads "Unknown"; the others are still listed.
  if (avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return "Unknown";
  context->properties = 0;
  char text[512] = {};
  avcodec_string(text, sizeof text, context.get(), 0);
  std::string line = text;
  if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
      line += ", " + RateText(stream->avg_frame_rate) + " fps";
    if (stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0)
      line += ", " + RateText(stream->r_frame_rate) + " tbr";
    // Inverted to ticks per second: 1/90000 prints as "90k".
    if (stream->time_base.num > 0 && stream->time_base.den > 0)
      line += ", " + RateText(av_inv_q(stream->time_base)) + " tbn";
  }
  return line;
}

}  // namespace

TProbeResult ProbeFile(const std::string& path) {
  TProbeResult result;
  try {
    InstallLibraryLog();
    TInputPtr input = OpenMediaInput(path);
    std::string text = "Input #0, " + std::string(input->iformat->name) + ", from '" + path + "':\n";
    const int64_t duration = MediaLength(path, input.get());
    text += "  Duration: " + DurationText(duration);
    if (input->start_time != AV_NOPTS_VALUE) {
      int64_t start = input->start_time;
      // The sign is printed apart because division drops it below one second: -500000 gives
      // "-0.500000".
      text += Printf(", start: %s%" PRId64 ".%06" PRId64, start < 0 ? "-" : "", std::llabs(start / AV_TIME_BASE),
                     std::llabs(start % AV_TIME_BASE));
    }
    // FFmpeg's overall rate is over its own length: across a jump in the timestamps it is far too low.
    int64_t bitRate = duration == input->duration ? input->bit_rate : 0;
    if (bitRate <= 0 && duration > 0 && input->pb) {
      // Some containers state no overall rate; the file's size over its duration is what it is.
      int64_t size = avio_size(input->pb);
      // The 8.0 moves the product into floating point, where a large file cannot overflow 64 bits.
      if (size > 0) bitRate = static_cast<int64_t>(size * 8.0 * AV_TIME_BASE / duration);
    }
    if (bitRate > 0)
      text += Printf(", bitrate: %" PRId64 " kb/s\n", bitRate / 1000);
    else
      text += ", bitrate: N/A\n";
    for (unsigned i = 0; i < input->nb_streams; ++i)
      text += Printf("  Stream #0:%u: ", i) + StreamText(input->streams[i]) + "\n";
    // Set only once complete, so a failure midway hands over no partial text.
    result.Text = std::move(text);
    result.Ok = true;
  } catch (const TTranscodeError& error) {
    result.Message = error.what();
  } catch (const std::exception& error) {
    result.Message = path + ": " + error.what();
  }
  return result;
}
