#include "media_length.h"

#include "av_support.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Where the file's bytes are sampled; a jump shorter than a stretch between two samples at
// eight times the file's pace is not seen.
constexpr int SamplePoints = 128;
constexpr double JumpSeconds = 60;
constexpr int PacketsPerSample = 2000;

struct TSample {
  int64_t Position;  // bytes
  double Seconds;
};

// The stream timed: the video (not a cover picture), else the sound.
int TimedStream(AVFormatContext* input) {
  for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
    int index = av_find_best_stream(input, type, -1, -1, nullptr, 0);
    if (index >= 0 && !(input->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC)) return index;
  }
  return -1;
}

double PacketSeconds(const AVPacket* packet, AVRational timeBase) {
  const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  return stamp == AV_NOPTS_VALUE ? NAN : stamp * av_q2d(timeBase);
}

// The first timestamp of the stream at or after byte position; NaN when none is near.
// Position 0 is read from where a fresh opening stands, without a seek some containers refuse.
double FirstStampFrom(AVFormatContext* input, int index, int64_t position) {
  if (position > 0 && avformat_seek_file(input, -1, INT64_MIN, position, INT64_MAX, AVSEEK_FLAG_BYTE) < 0)
    return NAN;
  TPacketPtr packet = MakePacket();
  for (int read = 0; read < PacketsPerSample && av_read_frame(input, packet.get()) >= 0; ++read) {
    const double seconds = packet->stream_index == index ? PacketSeconds(packet.get(), input->streams[index]->time_base) : NAN;
    av_packet_unref(packet.get());
    if (!std::isnan(seconds)) return seconds;
  }
  return NAN;
}

// The end of the stream's last packet read from byte position (0: from where reading stands)
// to the file's end; NaN for none.
double LastEndFrom(AVFormatContext* input, int index, int64_t position) {
  if (position > 0 && avformat_seek_file(input, -1, INT64_MIN, position, INT64_MAX, AVSEEK_FLAG_BYTE) < 0)
    return NAN;
  const AVRational timeBase = input->streams[index]->time_base;
  double last = NAN;
  TPacketPtr packet = MakePacket();
  while (av_read_frame(input, packet.get()) >= 0) {
    const double seconds = packet->stream_index == index ? PacketSeconds(packet.get(), timeBase) : NAN;
    if (!std::isnan(seconds)) last = std::isnan(last) ? seconds + packet->duration * av_q2d(timeBase)
                                                      : std::max(last, seconds + packet->duration * av_q2d(timeBase));
    av_packet_unref(packet.get());
  }
  return last;
}

// The sum of the continuous stretches between the samples, in order of their bytes: a step
// backwards, or one far longer than its bytes play at the file's median pace, is a jump.
double ContinuousSeconds(const std::vector<TSample>& samples) {
  std::vector<double> paces;  // bytes a second
  for (size_t i = 1; i < samples.size(); ++i) {
    const double seconds = samples[i].Seconds - samples[i - 1].Seconds;
    if (seconds > 0) paces.push_back((samples[i].Position - samples[i - 1].Position) / seconds);
  }
  if (paces.empty()) return 0;
  std::nth_element(paces.begin(), paces.begin() + paces.size() / 2, paces.end());
  const double pace = paces[paces.size() / 2];
  double total = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    const double seconds = samples[i].Seconds - samples[i - 1].Seconds;
    const double played = (samples[i].Position - samples[i - 1].Position) / pace;
    total += seconds >= 0 && seconds <= std::max(JumpSeconds, 8 * played) ? seconds : played;
  }
  return total;
}

// The span case: samples across the file, then the last packet's end.
int64_t SampledLength(AVFormatContext* input, int index, int64_t size, int64_t span) {
  std::vector<TSample> samples;
  for (int i = 0; i < SamplePoints; ++i) {
    const int64_t position = size * i / SamplePoints;
    const double seconds = FirstStampFrom(input, index, position);
    if (!std::isnan(seconds)) samples.push_back({position, seconds});
  }
  if (samples.size() < 2) return span;
  const double end = LastEndFrom(input, index, samples.back().Position);
  if (!std::isnan(end)) samples.push_back({size, end});
  const double total = ContinuousSeconds(samples);
  // Only a jump changes the length: without one the span is the better reading.
  if (total <= 0 || total * AV_TIME_BASE >= span - AV_TIME_BASE) return span;
  return static_cast<int64_t>(total * AV_TIME_BASE);
}

// No length: from the first timestamp to the end of the last packet, read near the file's end
// (from its start where the container cannot be entered mid-way).
int64_t LengthFromTheEnd(AVFormatContext* input, int index, int64_t size) {
  const double first = FirstStampFrom(input, index, 0);
  constexpr int64_t Tail = 4 << 20;
  double end = size > Tail ? LastEndFrom(input, index, size - Tail) : NAN;
  if (std::isnan(end)) end = LastEndFrom(input, index, 0);
  if (std::isnan(first) || std::isnan(end) || end <= first) return AV_NOPTS_VALUE;
  return static_cast<int64_t>((end - first) * AV_TIME_BASE);
}

}  // namespace

int64_t MediaLength(const std::string& path, const AVFormatContext* opened) {
  const bool span = opened->duration_estimation_method == AVFMT_DURATION_FROM_PTS && opened->duration > 0;
  const bool none = opened->duration == AV_NOPTS_VALUE || opened->duration <= 0;
  if (!span && !none) return opened->duration;
  if (!opened->pb || !(opened->pb->seekable & AVIO_SEEKABLE_NORMAL)) return opened->duration;
  try {
    TInputPtr input = OpenMediaInput(path);
    const int64_t size = avio_size(input->pb);
    const int index = TimedStream(input.get());
    if (size <= 0 || index < 0) return opened->duration;
    for (unsigned i = 0; i < input->nb_streams; ++i)
      if (static_cast<int>(i) != index) input->streams[i]->discard = AVDISCARD_ALL;
    return span ? SampledLength(input.get(), index, size, opened->duration) : LengthFromTheEnd(input.get(), index, size);
  } catch (const std::exception&) {
    return opened->duration;  // the probe's own reading of the file stands
  }
}
