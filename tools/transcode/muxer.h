#pragma once

// The writing side of a conversion: the one muxer every stream's packets go through
// (interleaving, timestamps a muxer accepts, progress reports), and the output file from its
// header to its name: it is written unnamed and named only once complete.

#include "av_support.h"
#include "temporary_output.h"
#include "transcode_job.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

struct TOutputStreamState {
  AVStream* Stream = nullptr;
  bool IsVideo = false;
  AVRational FrameDuration{0, 1};  // used when a packet states no duration
  int64_t LastDts = AV_NOPTS_VALUE;
  int64_t Packets = 0;
  int64_t Bytes = 0;
  double EndSeconds = 0;
};

// Owns the writing side: every packet goes through Write, under one lock, so the
// encoding threads and the stream-copy path can share the muxer. It knows nothing of the
// threads: a failure is recorded here, and whoever meets it stops the conversion.
class TMuxer {
 public:
  TMuxer(AVFormatContext* output, const TTranscodeJob& job, double inputDuration)
      : FOutput(output), FJob(job), FInputDuration(inputDuration) {}

  int AddStream(AVStream* stream, bool isVideo, AVRational frameDuration) {
    TOutputStreamState state;
    state.Stream = stream;
    state.IsVideo = isVideo;
    state.FrameDuration = frameDuration;
    FStreams.push_back(state);
    return static_cast<int>(FStreams.size()) - 1;
  }

  AVStream* Stream(int slot) const { return FStreams[slot].Stream; }
  int64_t Packets(int slot) {
    std::lock_guard lock(FMutex);
    return FStreams[slot].Packets;
  }
  int64_t TotalPackets() {
    std::lock_guard lock(FMutex);
    int64_t total = 0;
    for (const auto& stream : FStreams) total += stream.Packets;
    return total;
  }

  // Takes the packet's reference whatever happens (the packet is left blank); timestamps are
  // in the stream's time base. False when this or an earlier write failed (see Error).
  bool Write(int slot, AVPacket* packet) {
    std::lock_guard lock(FMutex);
    if (FFailed) {
      av_packet_unref(packet);
      return false;
    }
    TOutputStreamState& state = FStreams[slot];
    packet->stream_index = state.Stream->index;
    // Muxers refuse timestamps that do not rise; damaged sources produce them.
    if (packet->dts == AV_NOPTS_VALUE) packet->dts = packet->pts;
    if (packet->dts != AV_NOPTS_VALUE && state.LastDts != AV_NOPTS_VALUE && packet->dts <= state.LastDts) {
      packet->dts = state.LastDts + 1;
    }
    if (packet->pts == AV_NOPTS_VALUE || (packet->dts != AV_NOPTS_VALUE && packet->pts < packet->dts))
      packet->pts = packet->dts;
    if (packet->dts != AV_NOPTS_VALUE) state.LastDts = packet->dts;

    if (state.IsVideo) {
      size_t size = 0;
      const uint8_t* stats = av_packet_get_side_data(packet, AV_PKT_DATA_QUALITY_STATS, &size);
      // A signed number: x264's last packets say -1, "no quality", which is no quantizer to show.
      const int32_t lambda = stats && size >= 4 ? static_cast<int32_t>(AV_RL32(stats)) : -1;
      if (lambda >= 0) FQuality = lambda / static_cast<double>(FF_QP2LAMBDA);
    }
    double end = 0;
    if (packet->pts != AV_NOPTS_VALUE) {
      int64_t duration = packet->duration;
      if (duration <= 0 && state.FrameDuration.num > 0)
        duration = av_rescale_q(1, state.FrameDuration, state.Stream->time_base);
      end = (packet->pts + std::max<int64_t>(duration, 0)) * av_q2d(state.Stream->time_base);
    }
    int size = packet->size;
    int ret = av_interleaved_write_frame(FOutput, packet);
    av_packet_unref(packet);  // the muxer took it, or refused it
    if (ret < 0) {
      FailLocked(FJob.OutputFile + ": " + AvErrorText(ret));
      return false;
    }
    state.Packets++;
    state.Bytes += size;
    state.EndSeconds = std::max(state.EndSeconds, end);
    Report(false);
    return true;
  }

  void SetFailed(const std::string& message) {
    std::lock_guard lock(FMutex);
    FailLocked(message);
  }

  bool Failed() {
    std::lock_guard lock(FMutex);
    return FFailed;
  }

  std::string Error() {
    std::lock_guard lock(FMutex);
    return FError;
  }

  // How long the output is: the end of its longest stream, in seconds.
  double EndSeconds() {
    std::lock_guard lock(FMutex);
    double end = 0;
    for (const auto& stream : FStreams) end = std::max(end, stream.EndSeconds);
    return end;
  }

  void ReportFinal() {
    std::lock_guard lock(FMutex);
    Report(true);
  }

 private:
  void FailLocked(const std::string& message) {
    if (!FFailed) {
      FFailed = true;
      FError = message;
    }
  }

  void Report(bool final) {
    if (!FJob.Progress) return;
    TTranscodeProgress progress;
    progress.InputDuration = FInputDuration;
    progress.Final = final;
    progress.Quality = FQuality;
    double videoEnd = -1, maxEnd = 0;
    for (const auto& stream : FStreams) {
      if (stream.IsVideo) {
        progress.HasVideo = true;
        progress.Frames += stream.Packets;
        progress.VideoBytes += stream.Bytes;
        videoEnd = stream.EndSeconds;
      } else {
        progress.AudioBytes += stream.Bytes;
      }
      maxEnd = std::max(maxEnd, stream.EndSeconds);
    }
    progress.OutputSeconds = final || videoEnd < 0 ? maxEnd : videoEnd;
    if (FOutput->pb) progress.Bytes = final ? avio_size(FOutput->pb) : avio_tell(FOutput->pb);
    if (progress.Bytes < 0) progress.Bytes = 0;
    try {
      FJob.Progress(progress);
    } catch (...) {
      // A reporting problem must not break the conversion.
    }
  }

  AVFormatContext* FOutput;
  const TTranscodeJob& FJob;
  double FInputDuration;
  std::mutex FMutex;
  std::vector<TOutputStreamState> FStreams;
  bool FFailed = false;
  std::string FError;
  double FQuality = -1;
};

// Opens the unnamed output file and writes the header with the job's muxer options.
void StartOutputFile(AVFormatContext* output, TTemporaryOutput& part, const TTranscodeJob& job);
// Writes the trailer, reports the final figures, closes the file (a full disk shows here) and
// gives it the output's name.
void CompleteOutputFile(AVFormatContext* output, TTemporaryOutput& part, TMuxer& muxer, const TTranscodeJob& job);
