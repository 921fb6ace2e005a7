#include "transcode.h"

#include "av_support.h"
#include "range_convert.h"
#include "temporary_output.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void Fail(std::string message) { throw TTranscodeError(std::move(message)); }

// "reason" of a failed library call, preferring what the library logged about it.
std::string Reason(int code) {
  std::string logged = LastLibraryError();
  return logged.empty() ? AvErrorText(code) : logged;
}

// An encoder's failure in words: encoders return -1 (which reads "Operation not permitted")
// for any refusal of their own.
std::string EncoderReason(int code) {
  return code == AVERROR(EPERM) ? "the encoder refused the data it was given" : AvErrorText(code);
}

std::string RateArgument(AVRational rate) { return std::to_string(rate.num) + "/" + std::to_string(rate.den); }

// Frames waiting between the decoding thread and one encoding thread. Bounded, so a fast
// decoder cannot run away with memory; aborting wakes both sides for good.
class TFrameQueue {
 public:
  explicit TFrameQueue(size_t capacity) : FCapacity(capacity) {}

  // A null frame marks the end of the stream. False once aborted.
  bool Push(TFramePtr frame) {
    std::unique_lock lock(FMutex);
    FNotFull.wait(lock, [&] { return FAborted || FItems.size() < FCapacity; });
    if (FAborted) return false;
    FItems.push_back(std::move(frame));
    FNotEmpty.notify_one();
    return true;
  }

  bool Pop(TFramePtr& frame) {
    std::unique_lock lock(FMutex);
    FNotEmpty.wait(lock, [&] { return FAborted || !FItems.empty(); });
    if (FAborted) return false;
    frame = std::move(FItems.front());
    FItems.pop_front();
    FNotFull.notify_one();
    return true;
  }

  void Abort() {
    std::lock_guard lock(FMutex);
    FAborted = true;
    FNotFull.notify_all();
    FNotEmpty.notify_all();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FNotFull;
  std::condition_variable FNotEmpty;
  std::deque<TFramePtr> FItems;
  size_t FCapacity;
  bool FAborted = false;
};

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
// encoding threads and the stream-copy path can share the muxer.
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

  void AddQueue(TFrameQueue* queue) { FQueues.push_back(queue); }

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

  // Takes the packet's reference; timestamps are in the stream's time base.
  void Write(int slot, AVPacket* packet) {
    std::lock_guard lock(FMutex);
    if (FFailed) return;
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
    if (ret < 0) {
      av_packet_unref(packet);
      FailLocked(FJob.OutputFile + ": " + AvErrorText(ret));
      return;
    }
    state.Packets++;
    state.Bytes += size;
    state.EndSeconds = std::max(state.EndSeconds, end);
    Report(false);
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
    for (TFrameQueue* queue : FQueues) queue->Abort();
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
  std::vector<TFrameQueue*> FQueues;
  bool FFailed = false;
  std::string FError;
  double FQuality = -1;
};

// Puts right the timestamps of the two encoders whose packets, as libavcodec hands them out,
// would put picture and sound apart in a player. Works in the output stream's time base.
class TPacketStamper {
 public:
  enum class TKind {
    None,
    // FFmpeg's libxvid wrapper cannot say it holds frames back, so libavcodec stamps each packet
    // with the frame just sent. With B-frames the packets come out in decode order behind the
    // frames sent, and the stamps run ahead of them by the B-frames held: gaps the AVI muxer
    // fills with empty frames, putting the picture that much behind the sound. The packets'
    // picture types tell the true order, so the stamps are worked out again from them.
    DecodeOrder,
    // FFmpeg's WMA decoders put out nothing for a stream's first two packets (the encoder's
    // priming frame and the frame the bit reservoir holds back) and stamp what follows
    // correctly. Players that lay decoded sound end to end from the stream's first timestamp
    // therefore played it two frames early (92 ms at 44.1 kHz). The two silent packets get
    // the timestamps just before the first one heard, so both kinds of player agree.
    WarmUp,
  };

  static TKind KindFor(const AVCodecContext* encoder) {
    if (encoder->codec_id == AV_CODEC_ID_WMAV1 || encoder->codec_id == AV_CODEC_ID_WMAV2) return TKind::WarmUp;
    if (std::strcmp(encoder->codec->name, "libxvid") == 0) return TKind::DecodeOrder;
    return TKind::None;
  }

  // reorderDelay: how long (in seconds) a decoder holds pictures back, {0, 1} for none.
  TPacketStamper(TKind kind, AVRational reorderDelay) : FKind(kind), FReorderDelay(reorderDelay) {}

  bool Active() const { return FKind != TKind::None; }

  // The stream's time base, once the muxer has settled it; every timestamp here is in it.
  void SetTimeBase(AVRational timeBase) {
    FReorderTicks = FReorderDelay.num > 0 ? av_rescale_q(1, FReorderDelay, timeBase) : 0;
  }

  // The timestamp of a frame sent to the encoder (DecodeOrder needs every one, in order).
  void FrameSent(int64_t pts) {
    if (FKind != TKind::DecodeOrder || pts == AV_NOPTS_VALUE) return;
    FPresentations.push_back(pts);
    FDecodes.push_back(pts);
  }

  // Takes the packet's reference; the packets ready to write come out in decode order.
  void Take(AVPacket* packet, std::vector<TPacketPtr>& ready) {
    TPacketPtr owned = MakePacket();
    av_packet_move_ref(owned.get(), packet);
    if (FKind == TKind::WarmUp) {
      TakeWarmUp(std::move(owned), ready);
      return;
    }
    // A reference picture closes the group of the previous one and the B-frames after it.
    if (!IsBFrame(owned.get())) ReleaseGroup(ready);
    FGroup.push_back(std::move(owned));
  }

  void Finish(std::vector<TPacketPtr>& ready) {
    if (FKind == TKind::WarmUp) {
      for (TPacketPtr& held : FHeld) ready.push_back(std::move(held));
      FHeld.clear();
    } else {
      ReleaseGroup(ready);
    }
  }

 private:
  static constexpr size_t SilentWmaPackets = 2;

  static bool IsBFrame(const AVPacket* packet) {
    size_t size = 0;
    const uint8_t* stats = av_packet_get_side_data(packet, AV_PKT_DATA_QUALITY_STATS, &size);
    return stats && size >= 5 && stats[4] == AV_PICTURE_TYPE_B;
  }

  // The group [reference, B...] is shown as [B..., reference]: the B-frames take the earliest
  // frame times still free, the reference the one after them.
  void ReleaseGroup(std::vector<TPacketPtr>& ready) {
    if (FGroup.empty()) return;
    size_t bFrames = FGroup.size() - 1;
    std::vector<int64_t> times;
    for (size_t i = 0; i <= bFrames && !FPresentations.empty(); ++i) {
      times.push_back(FPresentations.front());
      FPresentations.pop_front();
    }
    for (size_t i = 0; i < FGroup.size(); ++i) {
      AVPacket* packet = FGroup[i].get();
      if (times.size() == FGroup.size()) packet->pts = i == 0 ? times.back() : times[i - 1];
      if (!FDecodes.empty()) {
        packet->dts = FDecodes.front() - FReorderTicks;
        FDecodes.pop_front();
      }
      if (packet->pts == AV_NOPTS_VALUE || packet->pts < packet->dts) packet->pts = packet->dts;
      ready.push_back(std::move(FGroup[i]));
    }
    FGroup.clear();
  }

  void TakeWarmUp(TPacketPtr packet, std::vector<TPacketPtr>& ready) {
    if (FWarmUpDone) {
      ready.push_back(std::move(packet));
      return;
    }
    if (FHeld.size() < SilentWmaPackets) {
      FHeld.push_back(std::move(packet));
      return;
    }
    FWarmUpDone = true;
    if (packet->pts != AV_NOPTS_VALUE) {
      for (size_t i = 0; i < FHeld.size(); ++i) {
        int64_t stamp = packet->pts - static_cast<int64_t>(FHeld.size() - i);
        FHeld[i]->pts = FHeld[i]->dts = stamp;
      }
    }
    for (TPacketPtr& held : FHeld) ready.push_back(std::move(held));
    FHeld.clear();
    ready.push_back(std::move(packet));
  }

  TKind FKind;
  AVRational FReorderDelay;
  int64_t FReorderTicks = 0;
  std::deque<int64_t> FPresentations;  // frame times not yet given to a packet
  std::deque<int64_t> FDecodes;        // the same, for the decode-order stamps
  std::vector<TPacketPtr> FGroup;
  std::vector<TPacketPtr> FHeld;
  bool FWarmUpDone = false;
};

// Encodes the frames of one output stream on its own thread, so decoding and filtering
// overlap with encoding (and audio with video).
class TEncoderWorker {
 public:
  TEncoderWorker(TCodecContextPtr encoder, int slot, TMuxer& muxer, size_t capacity, std::string what,
                 std::string outputFile)
      : FEncoder(std::move(encoder)),
        FSlot(slot),
        FMuxer(muxer),
        FQueue(capacity),
        FWhat(std::move(what)),
        FOutputFile(std::move(outputFile)) {
    FMuxer.AddQueue(&FQueue);
  }
  ~TEncoderWorker() {
    FQueue.Abort();
    if (FThread.joinable()) FThread.join();
  }

  AVCodecContext* Encoder() const { return FEncoder.get(); }
  int Slot() const { return FSlot; }

  void Start() { FThread = std::thread([this] { Run(); }); }

  bool Push(TFramePtr frame) { return FQueue.Push(std::move(frame)); }

  // Before Start: packets go through the stamper on their way to the muxer.
  void UseStamper(TPacketStamper stamper) { FStamper = std::move(stamper); }

  // Sends the end of the stream and waits until everything is written.
  void Finish() {
    FQueue.Push(nullptr);
    if (FThread.joinable()) FThread.join();
  }

 private:
  void Run() {
    try {
      TPacketPtr packet = MakePacket();
      FStamper.SetTimeBase(FMuxer.Stream(FSlot)->time_base);
      for (;;) {
        TFramePtr frame;
        if (!FQueue.Pop(frame)) return;
        if (frame && FStamper.Active() && frame->pts != AV_NOPTS_VALUE)
          FStamper.FrameSent(av_rescale_q(frame->pts, FEncoder->time_base, FMuxer.Stream(FSlot)->time_base));
        int ret = avcodec_send_frame(FEncoder.get(), frame.get());
        if (ret < 0 && ret != AVERROR_EOF) Fail(FOutputFile + ": cannot encode " + FWhat + ": " + EncoderReason(ret));
        Drain(packet.get());
        if (!frame) {
          std::vector<TPacketPtr> ready;
          FStamper.Finish(ready);
          for (TPacketPtr& stamped : ready) FMuxer.Write(FSlot, stamped.get());
          return;
        }
      }
    } catch (const std::exception& error) {
      FMuxer.SetFailed(error.what());
    }
  }

  void Drain(AVPacket* packet) {
    for (;;) {
      int ret = avcodec_receive_packet(FEncoder.get(), packet);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      if (ret < 0) Fail(FOutputFile + ": cannot encode " + FWhat + ": " + EncoderReason(ret));
      av_packet_rescale_ts(packet, FEncoder->time_base, FMuxer.Stream(FSlot)->time_base);
      if (!FStamper.Active()) {
        FMuxer.Write(FSlot, packet);
        continue;
      }
      std::vector<TPacketPtr> ready;
      FStamper.Take(packet, ready);
      for (TPacketPtr& stamped : ready) FMuxer.Write(FSlot, stamped.get());
    }
  }

  TCodecContextPtr FEncoder;
  TPacketStamper FStamper{TPacketStamper::TKind::None, AVRational{0, 1}};
  int FSlot;
  TMuxer& FMuxer;
  TFrameQueue FQueue;
  std::string FWhat;
  std::string FOutputFile;
  std::thread FThread;
};

// threadCount 0 lets the decoder use every core.
TCodecContextPtr OpenDecoder(const std::string& inputFile, AVStream* stream, int threadCount) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) {
    if (stream->codecpar->codec_id == AV_CODEC_ID_NONE) Fail(inputFile + ": a stream is damaged: its format cannot be recognised");
    Fail(inputFile + ": " + avcodec_get_name(stream->codecpar->codec_id) + " is not a format this program can decode");
  }
  TCodecContextPtr decoder(avcodec_alloc_context3(codec));
  if (!decoder) throw std::bad_alloc();
  int ret = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
  if (ret < 0) Fail(inputFile + ": " + AvErrorText(ret));
  decoder->pkt_timebase = stream->time_base;
  decoder->thread_count = threadCount;
  decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  ClearLibraryError();
  ret = avcodec_open2(decoder.get(), codec, nullptr);
  if (ret < 0) Fail(inputFile + ": cannot decode " + avcodec_get_name(stream->codecpar->codec_id) + ": " + Reason(ret));
  return decoder;
}

const AVCodec* FindEncoder(const std::string& name, AVCodecID fallback, AVMediaType type, const std::string& outputFile) {
  const AVCodec* codec = name.empty() ? avcodec_find_encoder(fallback) : avcodec_find_encoder_by_name(name.c_str());
  if (!codec || codec->type != type)
    Fail(outputFile + ": Unknown encoder '" + (name.empty() ? avcodec_get_name(fallback) : name) + "'");
  return codec;
}

void CheckContainerTakes(const AVOutputFormat* format, AVCodecID codec, const std::string& outputFile) {
  if (avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) == 0)
    Fail(outputFile + ": the " + format->name + " container cannot hold " + avcodec_get_name(codec));
}

uint32_t FourCC(const std::string& tag) {
  if (tag.size() != 4) return 0;
  return MKTAG(tag[0], tag[1], tag[2], tag[3]);
}

// MPEG-1/2 video allows only these rates (the encoder's list also has some it refuses).
const AVRational StandardMpegRates[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001},
                                        {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};

AVRational NearestRate(AVRational rate, const AVRational* list, size_t count) {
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

// A frame rate an encoder can be opened with. Damaged headers declare rates such as
// 1/59726889, which no encoder takes and no source has.
bool PlausibleRate(AVRational rate) {
  return rate.num > 0 && rate.den > 0 && av_q2d(rate) >= 1 && av_q2d(rate) <= 240;
}

// How far a stream may begin after the file's start before that start is taken for a damaged
// timestamp rather than a stream that really begins late.
constexpr double MaxLeadSeconds = 5;

// Where each decoded picture goes on the output's timeline. Damaged sources carry timestamps
// that jump by hours, step back, or start far from the rest, and the frame-rate filter would
// fill any jump with copies of one picture. So a jump is a discontinuity and is closed, unless
// the source itself shows that the time passed: the jump is small against the pictures' own
// spacing, the audio decoded meanwhile reaches as far, or (without audio) the declared
// duration holds it and the gap is short. One picture is held back to tell a single damaged
// timestamp (the next picture returns to the old pace) from a jump that persists.
class TVideoTimeline {
 public:
  void Start(AVRational streamTimeBase, AVRational sourceRate, double declaredSeconds) {
    FStreamTimeBase = streamTimeBase;
    // A time base coarser than a tenth of a second (a damaged rate) cannot place pictures.
    bool fine = streamTimeBase.num > 0 && streamTimeBase.den > 0 && av_q2d(streamTimeBase) <= 0.1;
    FTimeBase = fine ? streamTimeBase : AVRational{1, 90000};
    AVRational rate = PlausibleRate(sourceRate) ? sourceRate : AVRational{25, 1};
    FSpacing = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), FTimeBase));
    FDeclaredSeconds = declaredSeconds;
  }

  AVRational TimeBase() const { return FTimeBase; }
  // Where the last placed picture ends; nothing before the first.
  int64_t EndPts() const { return FLast == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : FLast + FLastDuration; }

  // streamTime: the picture's time in the stream's time base counted from the file's start,
  // or none. audioClock: seconds of audio decoded so far, < 0 when there is none to go by.
  // Pictures whose place is settled are appended to placed, in order, their pts set.
  void Place(TFramePtr frame, int64_t streamTime, double audioClock, std::vector<TFramePtr>& placed) {
    int64_t time = streamTime == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(streamTime, FStreamTimeBase, FTimeBase);
    if (FHeld) {
      int64_t next = time == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : time + FShift;
      Resolve(next, audioClock, placed);
    }
    if (time == AV_NOPTS_VALUE) {  // rare: the picture follows the last one
      Put(std::move(frame), Expected(), true, placed);
      return;
    }
    int64_t at = time + FShift;
    if (FLast == AV_NOPTS_VALUE) {
      if (at > MaxLead() || at < -MaxLead())
        Hold(std::move(frame), at);
      else
        Put(std::move(frame), at, true, placed);
    } else if (at <= FLast) {
      // A step back: a slightly wrong timestamp keeps its picture right after the last one;
      // a large one (joined recordings, a counter reset, damage) may start a new run.
      if (FLast - at <= SmallGap())
        Put(std::move(frame), FLast + 1, false, placed);
      else
        Hold(std::move(frame), at);
    } else if (at - Expected() > SmallGap()) {
      Hold(std::move(frame), at);
    } else {
      Put(std::move(frame), at, true, placed);
    }
  }

  // The end of the stream: a picture still held goes where the evidence allows.
  void Flush(double audioClock, std::vector<TFramePtr>& placed) {
    if (FHeld) Resolve(AV_NOPTS_VALUE, audioClock, placed);
  }

 private:
  int64_t Seconds(double seconds) const { return static_cast<int64_t>(seconds / av_q2d(FTimeBase)); }
  int64_t MaxLead() const { return Seconds(MaxLeadSeconds); }
  // The largest step between neighbours that is simply the source's pace.
  int64_t SmallGap() const { return std::max(Seconds(1), 4 * FSpacing); }
  int64_t Expected() const { return FLast == AV_NOPTS_VALUE ? 0 : FLast + FLastDuration; }

  void Hold(TFramePtr frame, int64_t at) {
    FHeld = std::move(frame);
    FHeldAt = at;
  }

  // Decides where the held picture goes, now that the next one (at next, or none) is known.
  void Resolve(int64_t next, double audioClock, std::vector<TFramePtr>& placed) {
    int64_t expected = Expected();
    bool persists = next != AV_NOPTS_VALUE && next > FHeldAt && next - FHeldAt <= SmallGap();
    bool gap = FLast != AV_NOPTS_VALUE && FHeldAt > expected;
    int64_t at = expected;
    if (gap && (persists || next == AV_NOPTS_VALUE) && GapIsReal(FHeldAt, FHeldAt - expected, audioClock))
      at = FHeldAt;  // time really passed: keep it, the audio stays in step
    else if (persists)
      FShift += expected - FHeldAt;  // a discontinuity: close it, and what follows moves with it
    // Otherwise one damaged timestamp: the picture takes the place the next one was due.
    Put(std::move(FHeld), at, true, placed);
  }

  bool GapIsReal(int64_t at, int64_t gap, double audioClock) const {
    double seconds = at * av_q2d(FTimeBase);
    if (audioClock >= 0) return seconds <= audioClock + 1;
    return FDeclaredSeconds > 0 && seconds <= FDeclaredSeconds + 0.5 && gap * av_q2d(FTimeBase) <= 10;
  }

  void Put(TFramePtr frame, int64_t at, bool paced, std::vector<TFramePtr>& placed) {
    int64_t duration = frame->pkt_duration > 0 ? av_rescale_q(frame->pkt_duration, FStreamTimeBase, FTimeBase) : 0;
    // A damaged duration must not stretch the last picture over hours either.
    if (duration <= 0 || duration > SmallGap()) duration = FSpacing;
    if (paced && FLast != AV_NOPTS_VALUE) {
      int64_t step = at - FLast;
      if (step > 0 && step <= SmallGap()) FSpacing = std::max<int64_t>(1, (3 * FSpacing + step) / 4);
    }
    frame->pts = at;
    FLast = at;
    FLastDuration = duration;
    placed.push_back(std::move(frame));
  }

  AVRational FStreamTimeBase{1, 25};
  AVRational FTimeBase{1, 25};
  int64_t FSpacing = 1;
  double FDeclaredSeconds = 0;
  int64_t FShift = 0;
  int64_t FLast = AV_NOPTS_VALUE;
  int64_t FLastDuration = 0;
  TFramePtr FHeld;
  int64_t FHeldAt = 0;
};

// Hands an encoder with a fixed frame size (mp2, ac3, ...) whole frames, whatever the filter
// chains give: a chain rebuilt mid-stream leaves a short tail, and such an encoder takes a
// short frame only as its very last one.
class TAudioFrameCutter {
 public:
  ~TAudioFrameCutter() {
    if (FFifo) av_audio_fifo_free(FFifo);
  }

  // frame: a filtered frame, pts in the encoder's time base. Whole frames go to ready.
  void Add(TFramePtr frame, int frameSize, std::vector<TFramePtr>& ready) {
    if (FNextPts == AV_NOPTS_VALUE) FNextPts = frame->pts == AV_NOPTS_VALUE ? 0 : frame->pts;
    if (Buffered() == 0 && frame->nb_samples == frameSize) {  // the usual case: pass it on
      frame->pts = FNextPts;
      FNextPts += frameSize;
      ready.push_back(std::move(frame));
      return;
    }
    if (!FFifo) {
      FFifo = av_audio_fifo_alloc(static_cast<AVSampleFormat>(frame->format), frame->ch_layout.nb_channels, frameSize);
      if (!FFifo) throw std::bad_alloc();
      FTemplate = MakeFrame();
      av_frame_copy_props(FTemplate.get(), frame.get());
      FTemplate->format = frame->format;
      FTemplate->sample_rate = frame->sample_rate;
      if (av_channel_layout_copy(&FTemplate->ch_layout, &frame->ch_layout) < 0) throw std::bad_alloc();
    }
    if (av_audio_fifo_write(FFifo, reinterpret_cast<void**>(frame->extended_data), frame->nb_samples) < frame->nb_samples)
      throw std::bad_alloc();
    while (Buffered() >= frameSize) ready.push_back(Take(frameSize));
  }

  // The end: what is left becomes the one short last frame.
  void Flush(std::vector<TFramePtr>& ready) {
    if (Buffered() > 0) ready.push_back(Take(Buffered()));
  }

 private:
  int Buffered() const { return FFifo ? av_audio_fifo_size(FFifo) : 0; }

  TFramePtr Take(int samples) {
    TFramePtr out = MakeFrame();
    out->format = FTemplate->format;
    out->sample_rate = FTemplate->sample_rate;
    if (av_channel_layout_copy(&out->ch_layout, &FTemplate->ch_layout) < 0) throw std::bad_alloc();
    out->nb_samples = samples;
    if (av_frame_get_buffer(out.get(), 0) < 0) throw std::bad_alloc();
    if (av_audio_fifo_read(FFifo, reinterpret_cast<void**>(out->extended_data), samples) < samples)
      throw std::bad_alloc();
    out->pts = FNextPts;
    FNextPts += samples;
    return out;
  }

  AVAudioFifo* FFifo = nullptr;
  TFramePtr FTemplate;
  int64_t FNextPts = AV_NOPTS_VALUE;
};

struct TVideoRoute {
  AVStream* In = nullptr;
  TCodecContextPtr Decoder;
  std::unique_ptr<TEncoderWorker> Worker;
  int64_t StartOffset = 0;  // stream time base
  // Target of the filter chain.
  int Width = 0, Height = 0;
  AVRational Sar{1, 1};
  AVRational Rate{25, 1};
  AVPixelFormat PixelFormat = AV_PIX_FMT_YUV420P;
  bool Deinterlace = false;
  // The chain as built for the current source frame layout.
  TFilterGraphPtr Graph;
  AVFilterContext* Source = nullptr;
  AVFilterContext* Sink = nullptr;
  int GraphWidth = 0, GraphHeight = 0, GraphFormat = -1;
  AVRational GraphSar{0, 1};
  // The chain hands over full-range 4:2:0 pictures unchanged and PullVideo narrows their range:
  // one cheap pass instead of a general scaler pass done only for the range.
  bool NarrowRange = false;
  TLimitedRangeConverter RangeConverter;
  int64_t DecodedFrames = 0;
  int64_t EndPts = AV_NOPTS_VALUE;  // where the last frame shown ends, in Timeline's time base
  TVideoTimeline Timeline;  // the chain's input times
  int64_t GraphStartPts = 0;  // the current chain's first picture, in Timeline's time base
  int64_t LastPushedPts = AV_NOPTS_VALUE;  // encoder time base
  // Containers without start times: where the first output frame must sit, in seconds from
  // the source's start (the rate filter holds the first picture back to it, or drops what
  // comes before it). Negative: timestamps carry the start.
  double AlignedStart = -1;
};

struct TAudioRoute {
  AVStream* In = nullptr;
  TCodecContextPtr Decoder;
  std::unique_ptr<TEncoderWorker> Worker;
  int64_t StartOffset = 0;  // stream time base
  int Rate = 0;
  AVChannelLayout Layout{};
  AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
  int FrameSize = 0;
  TFilterGraphPtr Graph;
  AVFilterContext* Source = nullptr;
  AVFilterContext* Sink = nullptr;
  int GraphRate = 0, GraphFormat = -1;
  AVChannelLayout GraphLayout{};
  bool HaveNextPts = false;
  int64_t NextPts = 0;  // 1/GraphRate: audio is laid end to end, ignoring damaged timestamps
  // Containers without start times: the output's first sample must hold the source's sound at
  // this many output samples from the start (the encoder's priming comes before it), so the
  // source is cut or led in with silence to it. Negative: timestamps carry the start.
  int64_t AlignedStart = -1;
  int64_t TrimSamples = 0;  // 1/GraphRate: still to cut from the decoded sound's start
  TAudioFrameCutter Cutter;  // whole frames for encoders with a fixed frame size
  ~TAudioRoute() {
    av_channel_layout_uninit(&Layout);
    av_channel_layout_uninit(&GraphLayout);
  }
};

struct TCopyRoute {
  AVStream* In = nullptr;
  int Slot = -1;
  int64_t StartOffset = 0;
  TBsfPtr Filter;  // mpeg4_unpack_bframes for MPEG-4 leaving AVI
};

class TTranscoder {
 public:
  explicit TTranscoder(const TTranscodeJob& job) : FJob(job), FPart(job.OutputFile) {}

  void Run() {
    FInput = OpenMediaInput(FJob.InputFile);
    if (!FJob.Overwrite && ::access(FJob.OutputFile.c_str(), F_OK) == 0)
      Fail("File '" + FJob.OutputFile + "' already exists. Not overwriting - exiting");

    const AVOutputFormat* format = av_guess_format(FJob.Container.c_str(), nullptr, nullptr);
    if (!format) Fail(FJob.OutputFile + ": unknown container '" + FJob.Container + "'");
    AVFormatContext* rawOutput = nullptr;
    int ret = avformat_alloc_output_context2(&rawOutput, format, nullptr, FJob.OutputFile.c_str());
    if (ret < 0) Fail(FJob.OutputFile + ": " + AvErrorText(ret));
    FOutput.reset(rawOutput);
    double inputDuration = FInput->duration > 0 ? static_cast<double>(FInput->duration) / AV_TIME_BASE : 0;
    FMuxer = std::make_unique<TMuxer>(FOutput.get(), FJob, inputDuration);
    FStart = FInput->start_time != AV_NOPTS_VALUE ? FInput->start_time : 0;

    SelectStreams();
    OpenOutputFile();
    Convert();
    Finish();
  }

 private:
  void SelectStreams() {
    int videoIndex = -1, audioIndex = -1;
    if (FJob.Video.Mode != TStreamMode::None) videoIndex = BestStream(AVMEDIA_TYPE_VIDEO, -1, FJob.Video.Mode);
    if (FJob.RequireVideo && videoIndex < 0) Fail(FJob.InputFile + ": " + NoStreamReason(AVMEDIA_TYPE_VIDEO));
    if (FJob.Audio.Mode != TStreamMode::None) audioIndex = BestStream(AVMEDIA_TYPE_AUDIO, videoIndex, FJob.Audio.Mode);
    if (videoIndex < 0 && audioIndex < 0) Fail(FJob.InputFile + ": nothing to convert (no usable video or audio stream)");

    FindFirstFrames(FJob.Video.Mode == TStreamMode::Encode ? videoIndex : -1,
                    FJob.Audio.Mode == TStreamMode::Encode ? audioIndex : -1);
    if (FJob.Video.Mode == TStreamMode::Encode && videoIndex >= 0 && !FFirstVideo) {
      const AVCodecParameters* declared = FInput->streams[videoIndex]->codecpar;
      if (FFirstFramesComplete || declared->width <= 0 || declared->height <= 0) videoIndex = -1;
    }
    if (FJob.Audio.Mode == TStreamMode::Encode && audioIndex >= 0 && !FFirstAudio) {
      const AVCodecParameters* declared = FInput->streams[audioIndex]->codecpar;
      if (FFirstFramesComplete || declared->sample_rate <= 0 || declared->ch_layout.nb_channels <= 0) audioIndex = -1;
    }
    if (videoIndex < 0 && (FJob.RequireVideo || audioIndex < 0)) {
      if (!FDecoderProblem.empty()) Fail(FDecoderProblem);
      if (FJob.RequireVideo)
        Fail(FJob.InputFile + ": the video is damaged: none of its pictures could be decoded");
      Fail(FJob.InputFile + ": the file is damaged: none of its pictures or sound could be decoded");
    }

    if (videoIndex >= 0) {
      if (FJob.Video.Mode == TStreamMode::Copy)
        SetUpCopy(FInput->streams[videoIndex], true);
      else
        SetUpVideo(FInput->streams[videoIndex]);
    }
    if (audioIndex >= 0) {
      if (FJob.Audio.Mode == TStreamMode::Copy)
        SetUpCopy(FInput->streams[audioIndex], false);
      else
        SetUpAudio(FInput->streams[audioIndex]);
    }
  }

  // The stream of a kind to convert: one a decoder exists for (a copy needs none), and no
  // attached cover picture. -1 when there is none.
  int BestStream(AVMediaType type, int related, TStreamMode mode) {
    const AVCodec* decoder = nullptr;
    int best = av_find_best_stream(FInput.get(), type, -1, related, mode == TStreamMode::Copy ? nullptr : &decoder, 0);
    if (best < 0) return -1;
    if (type == AVMEDIA_TYPE_VIDEO && (FInput->streams[best]->disposition & AV_DISPOSITION_ATTACHED_PIC)) return -1;
    return best;
  }

  // Why no stream of a kind can be converted, in words about the source.
  std::string NoStreamReason(AVMediaType type) const {
    const char* what = type == AVMEDIA_TYPE_VIDEO ? "video" : "audio";
    for (unsigned i = 0; i < FInput->nb_streams; ++i) {
      const AVCodecParameters* par = FInput->streams[i]->codecpar;
      if (par->codec_type != type) continue;
      if (par->codec_id == AV_CODEC_ID_NONE) return std::string("the ") + what + " is damaged: its format cannot be recognised";
      return std::string("the ") + what + " cannot be decoded: " + avcodec_get_name(par->codec_id) +
             " is not a format this program reads, or its header is damaged";
    }
    return std::string("no ") + what + " stream";
  }

  // Decodes the chosen streams from the start until each gives its first picture or sound, so
  // the encoders are opened for what the source holds, not for what a (possibly damaged)
  // header declares, and a stream nothing can be decoded from is left out. The packets read
  // are kept and read again by the conversion. Gives up past a bound of buffered data.
  void FindFirstFrames(int videoIndex, int audioIndex) {
    struct TWaiting {
      int Index;
      TCodecContextPtr Decoder;
      TFramePtr* Target;
    };
    std::vector<TWaiting> waiting;
    for (auto [index, target] : {std::pair{videoIndex, &FFirstVideo}, std::pair{audioIndex, &FFirstAudio}}) {
      if (index < 0) continue;
      try {
        waiting.push_back({index, OpenDecoder(FJob.InputFile, FInput->streams[index], 1), target});
      } catch (const TTranscodeError& error) {
        FDecoderProblem = error.what();  // this stream is left out; said only if nothing else remains
      }
    }
    constexpr size_t BufferLimit = 64 << 20;
    size_t buffered = 0;
    TFramePtr frame = MakeFrame();
    auto take = [&](TWaiting& entry, const AVPacket* packet) {
      if (!DecodeFirstFrame(entry.Decoder.get(), packet, frame.get())) return false;
      *entry.Target = MakeFrame();
      av_frame_move_ref(entry.Target->get(), frame.get());
      return true;
    };
    while (!waiting.empty()) {
      TPacketPtr packet = MakePacket();
      int ret = av_read_frame(FInput.get(), packet.get());
      if (ret == AVERROR(EAGAIN)) continue;
      if (ret < 0) {
        FReadEnd = ret;
        for (TWaiting& entry : waiting) take(entry, nullptr);  // pictures the decoders still hold
        waiting.clear();
        break;
      }
      for (auto entry = waiting.begin(); entry != waiting.end();) {
        if (entry->Index == packet->stream_index && packet->size > 0 && take(*entry, packet.get()))
          entry = waiting.erase(entry);
        else
          ++entry;
      }
      buffered += static_cast<size_t>(packet->size);
      FPrimed.push_back(std::move(packet));
      if (buffered > BufferLimit) break;
    }
    FFirstFramesComplete = waiting.empty();
  }

  static bool UsableFrame(const AVFrame* frame, AVMediaType type) {
    if (frame->format < 0) return false;
    if (type == AVMEDIA_TYPE_VIDEO) return frame->width > 0 && frame->height > 0;
    return frame->nb_samples > 0 && frame->sample_rate > 0 && frame->ch_layout.nb_channels > 0;
  }

  // Feeds one packet (null: the end) and says whether a usable frame came out into frame.
  static bool DecodeFirstFrame(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame) {
    avcodec_send_packet(decoder, packet);  // a damaged packet is skipped; the next may decode
    for (int errors = 0; errors < 64;) {
      int ret = avcodec_receive_frame(decoder, frame);
      if (ret == 0) {
        if (UsableFrame(frame, decoder->codec_type)) return true;
        av_frame_unref(frame);
      } else if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF || packet) {
        return false;
      } else {
        ++errors;
      }
    }
    return false;
  }

  // The next packet: first those read while looking for the first frames, then the file's.
  int ReadPacket(AVPacket* packet) {
    if (!FPrimed.empty()) {
      av_packet_move_ref(packet, FPrimed.front().get());
      FPrimed.pop_front();
      return 0;
    }
    if (FReadEnd < 0) return FReadEnd;
    return av_read_frame(FInput.get(), packet);
  }

  bool WantsGlobalHeader(bool forced) const { return forced || (FOutput->oformat->flags & AVFMT_GLOBALHEADER); }

  void SetUpVideo(AVStream* in) {
    const TVideoSettings& settings = FJob.Video;
    const AVCodec* codec = FindEncoder(settings.Encoder, FOutput->oformat->video_codec, AVMEDIA_TYPE_VIDEO, FJob.OutputFile);
    CheckContainerTakes(FOutput->oformat, codec->id, FJob.OutputFile);
    auto route = std::make_unique<TVideoRoute>();
    route->In = in;
    route->StartOffset = av_rescale_q(FStart, AV_TIME_BASE_Q, in->time_base);
    route->Deinterlace = settings.Deinterlace;

    // The first decoded picture's size, not the header's, which damage may have changed.
    const AVFrame* first = FFirstVideo.get();
    int sourceWidth = first ? first->width : in->codecpar->width;
    int sourceHeight = first ? first->height : in->codecpar->height;
    if (sourceWidth <= 0 || sourceHeight <= 0)
      Fail(FJob.InputFile + ": the video is damaged: its picture size is unknown");
    route->Width = settings.Width > 0 ? settings.Width : sourceWidth;
    route->Height = settings.Height > 0 ? settings.Height : sourceHeight;
    AVRational sourceSar = av_guess_sample_aspect_ratio(FInput.get(), in, const_cast<AVFrame*>(first));
    if (sourceSar.num <= 0 || sourceSar.den <= 0) sourceSar = {1, 1};
    // Keep the picture's shape when scaling: the pixels change shape instead.
    AVRational sar = av_mul_q(sourceSar, AVRational{sourceWidth * route->Height, sourceHeight * route->Width});
    av_reduce(&route->Sar.num, &route->Sar.den, sar.num, sar.den, 255);
    if (route->Sar.num <= 0 || route->Sar.den <= 0) route->Sar = {1, 1};

    AVRational rate = settings.FrameRate.Valid() ? AVRational{settings.FrameRate.Num, settings.FrameRate.Den}
                                                 : av_guess_frame_rate(FInput.get(), in, nullptr);
    if (!PlausibleRate(rate)) {
      rate = in->avg_frame_rate;
      if (!PlausibleRate(rate)) rate = {25, 1};
    }
    if (codec->id == AV_CODEC_ID_MPEG1VIDEO || codec->id == AV_CODEC_ID_MPEG2VIDEO) {
      rate = NearestRate(rate, StandardMpegRates, std::size(StandardMpegRates));
    } else if (codec->supported_framerates) {
      int index = av_find_nearest_q_idx(rate, codec->supported_framerates);
      rate = codec->supported_framerates[index];
    }
    // MPEG-4 part 2 cannot express time bases beyond 16 bits.
    av_reduce(&route->Rate.num, &route->Rate.den, rate.num, rate.den, 65535);
    if (!PlausibleRate(route->Rate)) route->Rate = {25, 1};

    // The encoder runs on its own thread beside the decoder. When it has at least half the
    // source's pixels to encode, that already fills two cores and decoder frame threads only
    // add hand-offs (H.264 to DivX: about 8% more CPU and wall time); when the output is much
    // smaller, decoding is the bulk of the work and gets every core.
    AVRational sourceRate = av_guess_frame_rate(FInput.get(), in, nullptr);
    // The source's pace, not the output's: without a plausible one, the 25 fps most sources have.
    AVRational sourcePace = PlausibleRate(sourceRate)         ? sourceRate
                            : PlausibleRate(in->avg_frame_rate) ? in->avg_frame_rate
                                                                : AVRational{25, 1};
    route->Timeline.Start(in->time_base, sourcePace,
                          FInput->duration > 0 ? static_cast<double>(FInput->duration) / AV_TIME_BASE : 0);
    double sourcePixelRate = static_cast<double>(sourceWidth) * sourceHeight *
                             (sourceRate.num > 0 && sourceRate.den > 0 ? av_q2d(sourceRate) : av_q2d(route->Rate));
    double outputPixelRate = static_cast<double>(route->Width) * route->Height * av_q2d(route->Rate);
    int decoderThreads = outputPixelRate * 2 < sourcePixelRate ? 0 : std::max(1, av_cpu_count() - 1);
    route->Decoder = OpenDecoder(FJob.InputFile, in, decoderThreads);

    route->PixelFormat = AV_PIX_FMT_YUV420P;
    if (codec->pix_fmts) {
      bool has420 = false;
      for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) has420 |= *f == AV_PIX_FMT_YUV420P;
      if (!has420) route->PixelFormat = codec->pix_fmts[0];
    }

    TCodecContextPtr encoder(avcodec_alloc_context3(codec));
    if (!encoder) throw std::bad_alloc();
    encoder->width = route->Width;
    encoder->height = route->Height;
    encoder->sample_aspect_ratio = route->Sar;
    encoder->pix_fmt = route->PixelFormat;
    encoder->framerate = route->Rate;
    encoder->time_base = av_inv_q(route->Rate);
    if (settings.BitRate > 0) encoder->bit_rate = settings.BitRate;
    if (settings.MaxRate > 0) encoder->rc_max_rate = settings.MaxRate;
    if (settings.MinRate > 0) encoder->rc_min_rate = settings.MinRate;
    if (settings.BufferSize > 0) encoder->rc_buffer_size = static_cast<int>(settings.BufferSize);
    if (settings.FixedQuantizer > 0) {
      encoder->flags |= AV_CODEC_FLAG_QSCALE;
      encoder->global_quality = FF_QP2LAMBDA * settings.FixedQuantizer;
    }
    if (settings.GopSize >= 0) encoder->gop_size = settings.GopSize;
    if (settings.GopSeconds > 0)
      encoder->gop_size = std::max(1, static_cast<int>(std::lround(settings.GopSeconds * av_q2d(route->Rate))));
    if (settings.MaxBFrames >= 0) encoder->max_b_frames = settings.MaxBFrames;
    if (settings.FirstPass) encoder->flags |= AV_CODEC_FLAG_PASS1;
    uint32_t tag = FourCC(settings.CodecTag);
    if (tag) encoder->codec_tag = tag;
    if (WantsGlobalHeader(settings.GlobalHeader)) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Decoding (frame threads), filtering and the audio encoder already run beside this encoder;
    // its slice threads only pay with cores to spare. On two cores they cost CPU in hand-offs
    // and bits in slice headers and made every route slower. Encoders that thread their own
    // way (x264's frame threads, libvpx's rows and tiles) overlap their work well and are the
    // bulk of the job: they get every core, as FFmpeg gives them.
    const bool ownThreads = codec->capabilities & AV_CODEC_CAP_OTHER_THREADS;
    encoder->thread_count = ownThreads ? 0 : std::max(1, av_cpu_count() - 2);
    encoder->thread_type = FF_THREAD_SLICE | FF_THREAD_FRAME;
    struct TOptions {
      AVDictionary* Entries = nullptr;
      ~TOptions() { av_dict_free(&Entries); }
    } options;
    if (settings.ConstantQuality >= 0) {
      // libavcodec's default bitrate would otherwise cap the quality (libvpx) or be ignored.
      encoder->bit_rate = 0;
      char quality[32] = {};
      std::to_chars(quality, quality + sizeof quality - 1, settings.ConstantQuality);  // never the locale's comma
      av_dict_set(&options.Entries, "crf", quality, 0);
    }
    for (const auto& [key, value] : settings.EncoderOptions) av_dict_set(&options.Entries, key.c_str(), value.c_str(), 0);
    ClearLibraryError();
    int ret = avcodec_open2(encoder.get(), codec, &options.Entries);
    if (ret < 0) Fail(FJob.OutputFile + ": cannot open the " + codec->name + " encoder: " + Reason(ret));
    if (const AVDictionaryEntry* unknown = av_dict_get(options.Entries, "", nullptr, AV_DICT_IGNORE_SUFFIX))
      Fail(FJob.OutputFile + ": the " + codec->name + " encoder has no option '" + unknown->key + "'");

    AVStream* out = avformat_new_stream(FOutput.get(), nullptr);
    if (!out) throw std::bad_alloc();
    ret = avcodec_parameters_from_context(out->codecpar, encoder.get());
    if (ret < 0) Fail(FJob.OutputFile + ": " + AvErrorText(ret));
    out->codecpar->codec_tag = tag;
    out->time_base = encoder->time_base;
    out->avg_frame_rate = route->Rate;
    out->sample_aspect_ratio = route->Sar;
    int slot = FMuxer->AddStream(out, true, encoder->time_base);
    route->Worker = std::make_unique<TEncoderWorker>(std::move(encoder), slot, *FMuxer, 4, "video", FJob.OutputFile);
    PlanVideoStart(*route);
    FVideo = std::move(route);
  }

  void SetUpAudio(AVStream* in) {
    const TAudioSettings& settings = FJob.Audio;
    const AVCodec* codec = FindEncoder(settings.Encoder, FOutput->oformat->audio_codec, AVMEDIA_TYPE_AUDIO, FJob.OutputFile);
    CheckContainerTakes(FOutput->oformat, codec->id, FJob.OutputFile);
    auto route = std::make_unique<TAudioRoute>();
    route->In = in;
    route->Decoder = OpenDecoder(FJob.InputFile, in, 0);
    route->StartOffset = av_rescale_q(FStart, AV_TIME_BASE_Q, in->time_base);

    // The first decoded sound's parameters, not the header's.
    const AVFrame* first = FFirstAudio.get();
    const int sourceRate = first ? first->sample_rate : route->Decoder->sample_rate;
    const AVChannelLayout& sourceLayout = first ? first->ch_layout : route->Decoder->ch_layout;
    const int sourceFormat = first ? first->format : route->Decoder->sample_fmt;
    int rate = settings.SampleRate > 0 ? settings.SampleRate : sourceRate;
    if (rate <= 0) rate = 44100;
    if (codec->supported_samplerates) {
      int best = codec->supported_samplerates[0];
      for (const int* r = codec->supported_samplerates; *r; ++r)
        if (std::abs(*r - rate) < std::abs(best - rate)) best = *r;
      rate = best;
    }
    route->Rate = rate;

    int channels = settings.Channels > 0 ? settings.Channels : sourceLayout.nb_channels;
    if (channels <= 0) channels = 2;
    AVChannelLayout layout{};
    if (settings.Channels <= 0 && sourceLayout.order == AV_CHANNEL_ORDER_NATIVE)
      av_channel_layout_copy(&layout, &sourceLayout);
    else
      av_channel_layout_default(&layout, channels);
    if (codec->ch_layouts) {
      const AVChannelLayout* chosen = nullptr;
      for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
        if (!av_channel_layout_compare(l, &layout)) chosen = l;
      for (const AVChannelLayout* l = codec->ch_layouts; !chosen && l->nb_channels; ++l)
        if (l->nb_channels == channels) chosen = l;
      // More channels than the encoder takes: down-mix to stereo (or the most it takes).
      for (const AVChannelLayout* l = codec->ch_layouts; !chosen && l->nb_channels; ++l)
        if (l->nb_channels == 2) chosen = l;
      if (!chosen) chosen = codec->ch_layouts;
      av_channel_layout_uninit(&layout);
      av_channel_layout_copy(&layout, chosen);
    }
    av_channel_layout_copy(&route->Layout, &layout);
    av_channel_layout_uninit(&layout);

    route->SampleFormat = codec->sample_fmts ? codec->sample_fmts[0] : static_cast<AVSampleFormat>(sourceFormat);
    if (codec->sample_fmts)
      for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == sourceFormat) route->SampleFormat = *f;

    TCodecContextPtr encoder(avcodec_alloc_context3(codec));
    if (!encoder) throw std::bad_alloc();
    encoder->sample_rate = route->Rate;
    av_channel_layout_copy(&encoder->ch_layout, &route->Layout);
    encoder->sample_fmt = route->SampleFormat;
    encoder->time_base = {1, route->Rate};
    if (settings.BitRate > 0) encoder->bit_rate = settings.BitRate;
    if (settings.CompressionLevel >= 0) encoder->compression_level = settings.CompressionLevel;
    if (codec->id == AV_CODEC_ID_MP3 && std::strcmp(codec->name, "libmp3lame") == 0) {
      av_opt_set_int(encoder->priv_data, "joint_stereo", settings.JointStereo ? 1 : 0, 0);
      if (settings.BitRate > 0 && !settings.ConstantBitRate) av_opt_set_int(encoder->priv_data, "abr", 1, 0);
      if (settings.BitRate <= 0 && settings.VbrQuality >= 0) {
        encoder->flags |= AV_CODEC_FLAG_QSCALE;
        encoder->global_quality = FF_QP2LAMBDA * settings.VbrQuality;
      }
    }
    if (WantsGlobalHeader(settings.GlobalHeader)) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    encoder->thread_count = 0;
    ClearLibraryError();
    int ret = avcodec_open2(encoder.get(), codec, nullptr);
    if (ret < 0) Fail(FJob.OutputFile + ": cannot open the " + codec->name + " encoder: " + Reason(ret));
    route->FrameSize = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ? 0 : encoder->frame_size;

    AVStream* out = avformat_new_stream(FOutput.get(), nullptr);
    if (!out) throw std::bad_alloc();
    ret = avcodec_parameters_from_context(out->codecpar, encoder.get());
    if (ret < 0) Fail(FJob.OutputFile + ": " + AvErrorText(ret));
    out->time_base = encoder->time_base;
    int slot = FMuxer->AddStream(out, false, AVRational{0, 1});
    route->Worker = std::make_unique<TEncoderWorker>(std::move(encoder), slot, *FMuxer, 32, "audio", FJob.OutputFile);
    PlanAudioStart(*route);
    FAudio = std::move(route);
  }

  void SetUpCopy(AVStream* in, bool isVideo) {
    CheckContainerTakes(FOutput->oformat, in->codecpar->codec_id, FJob.OutputFile);
    auto route = std::make_unique<TCopyRoute>();
    route->In = in;
    route->StartOffset = av_rescale_q(FStart, AV_TIME_BASE_Q, in->time_base);
    const AVCodecParameters* parameters = in->codecpar;
    bool intoAvi = std::strcmp(FOutput->oformat->name, "avi") == 0;
    if (isVideo && parameters->codec_id == AV_CODEC_ID_MPEG4 && !intoAvi) {
      // DivX-style packed B-frames are an AVI habit other containers do not allow.
      const AVBitStreamFilter* filter = av_bsf_get_by_name("mpeg4_unpack_bframes");
      AVBSFContext* raw = nullptr;
      if (filter && av_bsf_alloc(filter, &raw) >= 0) {
        route->Filter.reset(raw);
        avcodec_parameters_copy(raw->par_in, parameters);
        raw->time_base_in = in->time_base;
        if (av_bsf_init(raw) < 0) Fail(FJob.OutputFile + ": cannot prepare the MPEG-4 stream for copying");
        parameters = raw->par_out;
      }
    }
    AVStream* out = avformat_new_stream(FOutput.get(), nullptr);
    if (!out) throw std::bad_alloc();
    int ret = avcodec_parameters_copy(out->codecpar, parameters);
    if (ret < 0) Fail(FJob.OutputFile + ": " + AvErrorText(ret));
    // The source container's tag (FMP4, DX50 ...) means nothing to the new one.
    out->codecpar->codec_tag = isVideo ? FourCC(FJob.Video.CodecTag) : 0;
    out->time_base = in->time_base;
    out->avg_frame_rate = in->avg_frame_rate;
    out->r_frame_rate = in->r_frame_rate;
    out->sample_aspect_ratio = in->sample_aspect_ratio;
    AVRational frame = isVideo ? av_inv_q(av_guess_frame_rate(FInput.get(), in, nullptr)) : AVRational{0, 1};
    if (frame.num <= 0 || frame.den <= 0) frame = {0, 1};
    route->Slot = FMuxer->AddStream(out, isVideo, frame);
    (isVideo ? FVideoCopy : FAudioCopy) = std::move(route);
  }

  void OpenOutputFile() {
    if (!(FOutput->oformat->flags & AVFMT_NOFILE)) {
      const std::string reason = FPart.Create();
      if (!reason.empty()) Fail(FJob.OutputFile + ": " + reason);
      const std::string url = LocalFileUrl(FPart.WritePath());
      int ret = avio_open(&FOutput->pb, url.c_str(), AVIO_FLAG_WRITE);
      if (ret < 0) Fail(FileError(FJob.OutputFile, ret));
      // A muxer that reads its own file back (MP4's index moved to the front) opens it by this
      // name: it must be the file being written, not the name it gets when it is complete.
      char* written = av_strdup(url.c_str());
      if (!written) throw std::bad_alloc();
      av_free(FOutput->url);
      FOutput->url = written;
    }
    if (FJob.PacketSize > 0) FOutput->packet_size = static_cast<unsigned>(FJob.PacketSize);
    struct TOptions {
      AVDictionary* Entries = nullptr;
      ~TOptions() { av_dict_free(&Entries); }
    } options;
    for (const auto& [key, value] : FJob.MuxerOptions) av_dict_set(&options.Entries, key.c_str(), value.c_str(), 0);
    ClearLibraryError();
    int ret = avformat_write_header(FOutput.get(), &options.Entries);
    if (ret < 0) Fail(FJob.OutputFile + ": cannot write the header: " + Reason(ret));
  }

  void Convert() {
    if (FVideo) FVideo->Worker->Start();
    if (FAudio) FAudio->Worker->Start();
    TPacketPtr packet = MakePacket();
    TFramePtr frame = MakeFrame();
    while (!FMuxer->Failed()) {
      int ret = ReadPacket(packet.get());
      if (ret == AVERROR(EAGAIN)) continue;
      if (ret < 0) break;  // end of file, or a damaged tail: keep what was read
      int index = packet->stream_index;
      if (packet->size > 0) {
        if (FVideo && index == FVideo->In->index)
          DecodeVideo(packet.get(), frame.get());
        else if (FAudio && index == FAudio->In->index)
          DecodeAudio(packet.get(), frame.get());
        else if (FVideoCopy && index == FVideoCopy->In->index)
          CopyPacket(*FVideoCopy, packet.get());
        else if (FAudioCopy && index == FAudioCopy->In->index)
          CopyPacket(*FAudioCopy, packet.get());
      }
      av_packet_unref(packet.get());
    }
    if (FMuxer->Failed()) Fail(FMuxer->Error());
    // Drain decoders, filter chains, bitstream filters and encoders.
    if (FVideo) {
      DecodeVideo(nullptr, frame.get());
      if (FVideo->Graph) {
        KeepOnePicture();
        EndVideoInput();
        PullVideo();
      }
      FVideo->Worker->Finish();
    }
    if (FAudio) {
      DecodeAudio(nullptr, frame.get());
      if (FAudio->Graph) {
        EndFilterInput(FAudio->Source);
        PullAudio();
      }
      if (FAudio->FrameSize > 0) PushWholeAudioFrames(nullptr);
      FAudio->Worker->Finish();
    }
    if (FVideoCopy) CopyPacket(*FVideoCopy, nullptr);
    if (FAudioCopy) CopyPacket(*FAudioCopy, nullptr);
    if (FMuxer->Failed()) Fail(FMuxer->Error());
  }

  void Finish() {
    if (FMuxer->TotalPackets() == 0)
      Fail(FJob.InputFile + ": the file is damaged: none of its pictures or sound could be decoded");
    int videoSlot = FVideo ? FVideo->Worker->Slot() : FVideoCopy ? FVideoCopy->Slot : -1;
    if (videoSlot >= 0 && FMuxer->Packets(videoSlot) == 0)
      Fail(FJob.InputFile + ": the video is damaged: none of its pictures could be decoded");
    ClearLibraryError();
    int ret = av_write_trailer(FOutput.get());
    if (ret < 0) Fail(FJob.OutputFile + ": " + Reason(ret));
    FMuxer->ReportFinal();
    if (FOutput->pb) {
      // A full disk shows up here at the latest.
      avio_flush(FOutput->pb);
      ret = FOutput->pb->error;
      int closed = avio_closep(&FOutput->pb);
      if (ret >= 0) ret = closed;
      if (ret < 0) Fail(FJob.OutputFile + ": " + AvErrorText(ret));
    }
    const std::string reason = FPart.Commit(FJob.Overwrite);
    if (!reason.empty()) Fail(FJob.OutputFile + ": " + reason);
  }

  void EndFilterInput(AVFilterContext* source) {
    int ret = av_buffersrc_add_frame(source, nullptr);
    if (ret < 0 && ret != AVERROR_EOF) Fail(FJob.InputFile + ": cannot filter: " + AvErrorText(ret));
  }

  // The last frame lasts its whole duration, so the frame-rate filter fills up to its end
  // rather than stopping at its start.
  void EndVideoInput() {
    TVideoRoute& route = *FVideo;
    int ret = route.EndPts != AV_NOPTS_VALUE ? av_buffersrc_close(route.Source, route.EndPts, AV_BUFFERSRC_FLAG_PUSH)
                                             : av_buffersrc_add_frame(route.Source, nullptr);
    if (ret < 0 && ret != AVERROR_EOF) Fail(FJob.InputFile + ": cannot filter: " + AvErrorText(ret));
  }

  // A source that yields a single picture shorter than one output frame (the rest of it
  // unreadable) would leave the rate filter nothing to put out: the picture is shown for one
  // output frame at least.
  void KeepOnePicture() {
    TVideoRoute& route = *FVideo;
    if (route.LastPushedPts != AV_NOPTS_VALUE || route.EndPts == AV_NOPTS_VALUE) return;
    route.EndPts = std::max(route.EndPts,
                            route.GraphStartPts + av_rescale_q(1, av_inv_q(route.Rate), route.Timeline.TimeBase()) + 1);
  }

  // Timestamp of a decoded frame in the stream's time base, counted from the file's start.
  static int64_t FrameTime(const AVFrame* frame, int64_t offset) {
    int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = frame->pts;
    return pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : pts - offset;
  }

  void DecodeVideo(AVPacket* packet, AVFrame* frame) {
    TVideoRoute& route = *FVideo;
    int ret = avcodec_send_packet(route.Decoder.get(), packet);
    if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) return;  // damaged data: skip it
    std::vector<TFramePtr> placed;
    // While draining, a damaged picture's error is no end: the pictures after it still come.
    for (int errors = 0; errors < 64;) {
      ret = avcodec_receive_frame(route.Decoder.get(), frame);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
      if (ret < 0) {
        if (packet) break;
        ++errors;
        continue;
      }
      route.DecodedFrames++;
      int64_t time = FrameTime(frame, route.StartOffset);
      TFramePtr decoded = MakeFrame();
      av_frame_move_ref(decoded.get(), frame);
      route.Timeline.Place(std::move(decoded), time, AudioClock(), placed);
      FilterVideo(placed);
    }
    if (!packet) {
      route.Timeline.Flush(AudioClock(), placed);
      FilterVideo(placed);
    }
  }

  // Sound laid end to end can outgrow the source: damaged headers or indexes make packets
  // hold far more than their stretch of time. Where the container states a duration (not an
  // estimate from timestamps, which joined recordings make too short, or from size), the sound
  // may run at most a little past it, or past as far as the pictures reach.
  bool BeyondPlausibleEnd(double seconds) const {
    if (FInput->duration_estimation_method != AVFMT_DURATION_FROM_STREAM || FInput->duration <= 0) return false;
    double longest = static_cast<double>(FInput->duration) / AV_TIME_BASE;
    if (FVideo && FVideo->Timeline.EndPts() != AV_NOPTS_VALUE)
      longest = std::max(longest, FVideo->Timeline.EndPts() * av_q2d(FVideo->Timeline.TimeBase()));
    return seconds > longest + 2;
  }

  // Seconds of audio decoded so far: the clock a gap in the pictures is checked against.
  double AudioClock() const {
    if (!FAudio || !FAudio->HaveNextPts || FAudio->GraphRate <= 0) return -1;
    return static_cast<double>(FAudio->NextPts) / FAudio->GraphRate;
  }

  // Sends placed pictures through the chain, rebuilt whenever their size or format changes.
  void FilterVideo(std::vector<TFramePtr>& placed) {
    TVideoRoute& route = *FVideo;
    for (TFramePtr& frame : placed) {
      if (!route.Graph || frame->width != route.GraphWidth || frame->height != route.GraphHeight ||
          frame->format != route.GraphFormat || av_cmp_q(frame->sample_aspect_ratio, route.GraphSar) != 0) {
        if (route.Graph) {
          route.EndPts = frame->pts;  // the old chain's last picture lasts until this one
          EndVideoInput();
          PullVideo();
        }
        BuildVideoGraph(frame.get());
        route.GraphStartPts = frame->pts;
      }
      int ret = av_buffersrc_add_frame(route.Source, frame.get());
      if (ret < 0) Fail(FJob.InputFile + ": cannot filter the video: " + AvErrorText(ret));
      PullVideo();
    }
    placed.clear();
    route.EndPts = route.Timeline.EndPts();
  }

  // The next frame out of a filter graph, or none when the graph wants more input or is done.
  TFramePtr NextFiltered(AVFilterContext* sink, const char* what) {
    TFramePtr filtered = MakeFrame();
    int ret = av_buffersink_get_frame(sink, filtered.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return nullptr;
    if (ret < 0) Fail(FJob.InputFile + ": cannot filter the " + what + ": " + AvErrorText(ret));
    return filtered;
  }

  void PullVideo() {
    TVideoRoute& route = *FVideo;
    AVCodecContext* encoder = route.Worker->Encoder();
    AVRational sinkBase = av_buffersink_get_time_base(route.Sink);
    while (TFramePtr filtered = NextFiltered(route.Sink, "video")) {
      if (route.NarrowRange) {
        filtered.reset(route.RangeConverter.Convert(filtered.get()));
        if (!filtered) throw std::bad_alloc();
      }
      filtered->pts = av_rescale_q(filtered->pts, sinkBase, encoder->time_base);
      // A chain rebuilt for a new picture size may begin on the slot the old one ended with.
      if (route.LastPushedPts != AV_NOPTS_VALUE && filtered->pts <= route.LastPushedPts) continue;
      route.LastPushedPts = filtered->pts;
      // The source's picture types are no orders for the encoder.
      filtered->pict_type = AV_PICTURE_TYPE_NONE;
      if (!route.Worker->Push(std::move(filtered))) return;
    }
  }

  void BuildVideoGraph(const AVFrame* frame) {
    TVideoRoute& route = *FVideo;
    route.Graph.reset(avfilter_graph_alloc());
    if (!route.Graph) throw std::bad_alloc();
    route.Graph->scale_sws_opts = av_strdup("flags=bicubic");
    AVRational sar = frame->sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0) sar = {0, 1};
    std::string arguments = "video_size=" + std::to_string(frame->width) + "x" + std::to_string(frame->height) +
                            ":pix_fmt=" + std::to_string(frame->format) + ":time_base=" + RateArgument(route.Timeline.TimeBase()) +
                            ":pixel_aspect=" + RateArgument(sar.num ? sar : AVRational{1, 1});
    std::string chain;
    if (route.Deinterlace) chain += "yadif,";
    route.NarrowRange = frame->format == AV_PIX_FMT_YUVJ420P && route.PixelFormat == AV_PIX_FMT_YUV420P &&
                        frame->width == route.Width && frame->height == route.Height;
    std::string scale = route.NarrowRange ? std::string()
                                          : "scale=w=" + std::to_string(route.Width) + ":h=" + std::to_string(route.Height) + ",";
    scale += "setsar=sar=" + RateArgument(route.Sar) + ":max=255,";
    std::string fps = "fps=fps=" + RateArgument(route.Rate) + FirstFrameOption(route) + ",";
    // Scale only the frames that are kept when the rate drops, and duplicates only once
    // scaled when it rises.
    AVRational sourceRate = av_guess_frame_rate(FInput.get(), route.In, nullptr);
    bool dropping = sourceRate.num > 0 && sourceRate.den > 0 && av_cmp_q(route.Rate, sourceRate) < 0;
    chain += dropping ? fps + scale : scale + fps;
    chain += std::string("format=pix_fmts=") + av_get_pix_fmt_name(route.NarrowRange ? AV_PIX_FMT_YUVJ420P : route.PixelFormat);
    if (!route.NarrowRange) TryScaling(frame, route.Width, route.Height, route.PixelFormat);
    ConfigureGraph(route.Graph.get(), "buffer", arguments, "buffersink", chain, route.Source, route.Sink, "video");
    route.GraphWidth = frame->width;
    route.GraphHeight = frame->height;
    route.GraphFormat = frame->format;
    route.GraphSar = frame->sample_aspect_ratio;
  }

  // libswscale 6 leaks the slice context of a threaded scaler whose set-up fails (a frame too
  // large or too thin to scale); the same scaling tried on one thread fails without a leak, so
  // the graph's threaded scaler is only ever set up for a scaling that can be done.
  void TryScaling(const AVFrame* frame, int width, int height, AVPixelFormat format) {
    SwsContext* trial = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), width,
                                       height, format, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!trial) {
      Fail(FJob.InputFile + ": cannot scale the video's " + std::to_string(frame->width) + "x" +
           std::to_string(frame->height) + " frames to " + std::to_string(width) + "x" + std::to_string(height));
    }
    sws_freeContext(trial);
  }

  void ConfigureGraph(AVFilterGraph* graph, const char* sourceName, const std::string& arguments, const char* sinkName,
                      const std::string& chain, AVFilterContext*& source, AVFilterContext*& sink, const char* what) {
    auto fail = [&](int ret) { Fail(FJob.InputFile + ": cannot set up the " + what + " filters: " + Reason(ret)); };
    ClearLibraryError();
    int ret = avfilter_graph_create_filter(&source, avfilter_get_by_name(sourceName), "in", arguments.c_str(), nullptr, graph);
    if (ret < 0) fail(ret);
    ret = avfilter_graph_create_filter(&sink, avfilter_get_by_name(sinkName), "out", nullptr, nullptr, graph);
    if (ret < 0) fail(ret);
    TFilterInOutPtr outputs(avfilter_inout_alloc());
    TFilterInOutPtr inputs(avfilter_inout_alloc());
    if (!outputs || !inputs) throw std::bad_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    outputs->pad_idx = 0;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    inputs->pad_idx = 0;
    AVFilterInOut* rawInputs = inputs.release();
    AVFilterInOut* rawOutputs = outputs.release();
    ret = avfilter_graph_parse_ptr(graph, chain.c_str(), &rawInputs, &rawOutputs, nullptr);
    avfilter_inout_free(&rawInputs);
    avfilter_inout_free(&rawOutputs);
    if (ret < 0) fail(ret);
    ret = avfilter_graph_config(graph, nullptr);
    if (ret < 0) fail(ret);
  }

  void DecodeAudio(AVPacket* packet, AVFrame* frame) {
    TAudioRoute& route = *FAudio;
    int ret = avcodec_send_packet(route.Decoder.get(), packet);
    if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) return;  // damaged data: skip it
    for (;;) {
      ret = avcodec_receive_frame(route.Decoder.get(), frame);
      if (ret < 0) return;
      if (frame->nb_samples <= 0 || frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0) {
        av_frame_unref(frame);
        continue;
      }
      if (frame->ch_layout.order != AV_CHANNEL_ORDER_NATIVE) {
        int channels = frame->ch_layout.nb_channels;
        av_channel_layout_uninit(&frame->ch_layout);
        av_channel_layout_default(&frame->ch_layout, channels);
      }
      if (!route.Graph || frame->sample_rate != route.GraphRate || frame->format != route.GraphFormat ||
          av_channel_layout_compare(&frame->ch_layout, &route.GraphLayout) != 0) {
        int oldRate = route.GraphRate;
        if (route.Graph) {
          EndFilterInput(route.Source);
          PullAudio();
        }
        BuildAudioGraph(frame);
        if (route.HaveNextPts && oldRate > 0) route.NextPts = av_rescale(route.NextPts, frame->sample_rate, oldRate);
      }
      if (!route.HaveNextPts) {
        int64_t pts = FrameTime(frame, route.StartOffset);
        route.NextPts = pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts, route.In->time_base, AVRational{1, frame->sample_rate});
        // A first timestamp far from the file's start is damage, not a late stream.
        if (std::abs(static_cast<double>(route.NextPts) / frame->sample_rate) > MaxLeadSeconds) route.NextPts = 0;
        route.HaveNextPts = true;
        AlignAudioStart(frame);
      }
      if (route.TrimSamples > 0 && !TrimAudioStart(frame)) continue;
      frame->pts = route.NextPts;
      route.NextPts += frame->nb_samples;
      if (BeyondPlausibleEnd(static_cast<double>(frame->pts) / frame->sample_rate)) {
        av_frame_unref(frame);
        continue;
      }
      ret = av_buffersrc_add_frame(route.Source, frame);
      av_frame_unref(frame);
      if (ret < 0) Fail(FJob.InputFile + ": cannot filter the audio: " + AvErrorText(ret));
      PullAudio();
    }
  }

  void PullAudio() {
    TAudioRoute& route = *FAudio;
    AVCodecContext* encoder = route.Worker->Encoder();
    AVRational sinkBase = av_buffersink_get_time_base(route.Sink);
    while (TFramePtr filtered = NextFiltered(route.Sink, "audio")) {
      filtered->pts = av_rescale_q(filtered->pts, sinkBase, encoder->time_base);
      if (route.FrameSize > 0) {
        if (!PushWholeAudioFrames(std::move(filtered))) return;
      } else if (!route.Worker->Push(std::move(filtered))) {
        return;
      }
    }
  }

  // filtered: null at the end of the stream, which lets out the short last frame.
  bool PushWholeAudioFrames(TFramePtr filtered) {
    TAudioRoute& route = *FAudio;
    std::vector<TFramePtr> ready;
    if (filtered)
      route.Cutter.Add(std::move(filtered), route.FrameSize, ready);
    else
      route.Cutter.Flush(ready);
    for (TFramePtr& frame : ready)
      if (!route.Worker->Push(std::move(frame))) return false;
    return true;
  }

  void BuildAudioGraph(const AVFrame* frame) {
    TAudioRoute& route = *FAudio;
    route.Graph.reset(avfilter_graph_alloc());
    if (!route.Graph) throw std::bad_alloc();
    char layoutText[128] = {};
    av_channel_layout_describe(&frame->ch_layout, layoutText, sizeof layoutText);
    char targetLayout[128] = {};
    av_channel_layout_describe(&route.Layout, targetLayout, sizeof targetLayout);
    const char* sourceFormat = av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
    if (!sourceFormat) Fail(FJob.InputFile + ": unknown audio sample format");
    std::string arguments = "time_base=1/" + std::to_string(frame->sample_rate) +
                            ":sample_rate=" + std::to_string(frame->sample_rate) + ":sample_fmt=" + sourceFormat +
                            ":channel_layout=" + layoutText;
    std::string chain = "aresample=" + std::to_string(route.Rate) + ",aformat=sample_fmts=" +
                        av_get_sample_fmt_name(route.SampleFormat) + ":sample_rates=" + std::to_string(route.Rate) +
                        ":channel_layouts=" + targetLayout;
    ConfigureGraph(route.Graph.get(), "abuffer", arguments, "abuffersink", chain, route.Source, route.Sink, "audio");
    // Encoders without variable frame sizes want exactly frame_size samples per frame.
    if (route.FrameSize > 0) av_buffersink_set_frame_size(route.Sink, static_cast<unsigned>(route.FrameSize));
    route.GraphRate = frame->sample_rate;
    route.GraphFormat = frame->format;
    av_channel_layout_uninit(&route.GraphLayout);
    av_channel_layout_copy(&route.GraphLayout, &frame->ch_layout);
  }

  // Whether the container keeps each stream's start time. AVI keeps none: its sound is laid
  // from the first byte, and FFmpeg's AVI muxer writes the first video packet as frame 0
  // whatever its timestamp. There a late stream is led in (silence, the first picture held)
  // and an early one cut, so that both start where the file starts.
  bool StoresStartTimes() const { return std::strcmp(FOutput->oformat->name, "avi") != 0; }

  void PlanVideoStart(TVideoRoute& route) {
    AVCodecContext* encoder = route.Worker->Encoder();
    // FFmpeg's decoders give the pictures of a stream that may hold B-frames one frame late when
    // the container stores no presentation times (each picture is timed by the packet that
    // completes it), so in AVI the output starts one frame into the source.
    bool reorders = encoder->max_b_frames > 0 || encoder->has_b_frames > 0;
    AVRational frame = av_inv_q(route.Rate);
    route.Worker->UseStamper(TPacketStamper(TPacketStamper::KindFor(encoder), reorders ? frame : AVRational{0, 1}));
    if (!StoresStartTimes()) route.AlignedStart = reorders ? av_q2d(frame) : 0;
  }

  void PlanAudioStart(TAudioRoute& route) {
    AVCodecContext* encoder = route.Worker->Encoder();
    route.Worker->UseStamper(TPacketStamper(TPacketStamper::KindFor(encoder), AVRational{0, 1}));
    // Without an edit list to skip them, decoders play the encoder's priming samples (LAME's
    // 1105) before the first real one: the source is taken from that far in.
    if (!StoresStartTimes()) route.AlignedStart = std::max(0, encoder->initial_padding);
  }

  // The rate filter's start for the first chain: from there it repeats the first picture or
  // drops earlier ones. A chain built again mid-stream goes on from its first frame.
  static std::string FirstFrameOption(TVideoRoute& route) {
    if (route.AlignedStart < 0) return {};
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, route.AlignedStart);
    route.AlignedStart = -1;
    if (ec != std::errc()) return {};
    return ":start_time=" + std::string(text, end);
  }

  // At the first decoded sound: where it must start in a container without start times, led
  // in with silence when the source's sound starts later, cut when it starts earlier.
  void AlignAudioStart(const AVFrame* frame) {
    TAudioRoute& route = *FAudio;
    if (route.AlignedStart < 0) return;
    int64_t start = av_rescale(route.AlignedStart, frame->sample_rate, route.Rate);
    if (route.NextPts < start) {
      route.TrimSamples = start - route.NextPts;
      return;
    }
    int64_t missing = route.NextPts - start;
    for (int64_t at = start; missing > 0;) {
      int count = static_cast<int>(std::min<int64_t>(missing, 8192));
      TFramePtr silence = MakeFrame();
      silence->format = frame->format;
      silence->sample_rate = frame->sample_rate;
      silence->nb_samples = count;
      if (av_channel_layout_copy(&silence->ch_layout, &frame->ch_layout) < 0 || av_frame_get_buffer(silence.get(), 0) < 0)
        throw std::bad_alloc();
      av_samples_set_silence(silence->extended_data, 0, count, frame->ch_layout.nb_channels,
                             static_cast<AVSampleFormat>(frame->format));
      silence->pts = at;
      at += count;
      missing -= count;
      int ret = av_buffersrc_add_frame(route.Source, silence.get());
      if (ret < 0) Fail(FJob.InputFile + ": cannot filter the audio: " + AvErrorText(ret));
      PullAudio();
    }
  }

  // Cuts what is still to be cut from the sound's start off this frame; false when nothing is left of it.
  bool TrimAudioStart(AVFrame* frame) {
    TAudioRoute& route = *FAudio;
    int64_t cut = std::min<int64_t>(route.TrimSamples, frame->nb_samples);
    route.TrimSamples -= cut;
    route.NextPts += cut;
    if (cut == frame->nb_samples) {
      av_frame_unref(frame);
      return false;
    }
    TFramePtr rest = MakeFrame();
    rest->format = frame->format;
    rest->sample_rate = frame->sample_rate;
    rest->nb_samples = frame->nb_samples - static_cast<int>(cut);
    if (av_channel_layout_copy(&rest->ch_layout, &frame->ch_layout) < 0 || av_frame_get_buffer(rest.get(), 0) < 0)
      throw std::bad_alloc();
    av_samples_copy(rest->extended_data, frame->extended_data, 0, static_cast<int>(cut), rest->nb_samples,
                    frame->ch_layout.nb_channels, static_cast<AVSampleFormat>(frame->format));
    av_frame_unref(frame);
    av_frame_move_ref(frame, rest.get());
    return true;
  }

  void CopyPacket(TCopyRoute& route, AVPacket* packet) {
    if (packet) {
      if (packet->pts != AV_NOPTS_VALUE) packet->pts -= route.StartOffset;
      if (packet->dts != AV_NOPTS_VALUE) packet->dts -= route.StartOffset;
    }
    AVStream* out = FMuxer->Stream(route.Slot);
    if (!route.Filter) {
      if (!packet) return;
      av_packet_rescale_ts(packet, route.In->time_base, out->time_base);
      FMuxer->Write(route.Slot, packet);
      return;
    }
    int ret = av_bsf_send_packet(route.Filter.get(), packet);
    if (ret < 0) return;  // a packet the filter cannot take is damaged: leave it out
    TPacketPtr filtered = MakePacket();
    while (av_bsf_receive_packet(route.Filter.get(), filtered.get()) >= 0) {
      av_packet_rescale_ts(filtered.get(), route.In->time_base, out->time_base);
      if (filtered->size > 0) FMuxer->Write(route.Slot, filtered.get());
      av_packet_unref(filtered.get());
    }
  }

  const TTranscodeJob& FJob;
  TTemporaryOutput FPart;  // declared before the output so the file is closed before it is removed
  TInputPtr FInput;
  TOutputPtr FOutput;
  std::unique_ptr<TMuxer> FMuxer;
  int64_t FStart = 0;
  std::unique_ptr<TVideoRoute> FVideo;  // workers stop before the muxer goes
  std::unique_ptr<TAudioRoute> FAudio;
  std::unique_ptr<TCopyRoute> FVideoCopy;
  std::unique_ptr<TCopyRoute> FAudioCopy;
  // What FindFirstFrames learnt; FPrimed holds the packets it read, FReadEnd how reading ended.
  TFramePtr FFirstVideo;
  TFramePtr FFirstAudio;
  bool FFirstFramesComplete = true;  // false: it gave up at its bound before the file's end
  std::deque<TPacketPtr> FPrimed;
  int FReadEnd = 0;
  std::string FDecoderProblem;
};

}  // namespace

TTranscodeResult RunTranscode(const TTranscodeJob& job) {
  TTranscodeResult result;
  // A full disk (file size limit) or a closed pipe must become an error we can clean up after.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  InstallLibraryLog();
  try {
    TTranscoder transcoder(job);
    transcoder.Run();
    result.Ok = true;
  } catch (const TTranscodeError& error) {
    result.Message = error.what();
  } catch (const std::bad_alloc&) {
    result.Message = job.OutputFile + ": out of memory";
  } catch (const std::exception& error) {
    result.Message = job.OutputFile + ": " + error.what();
  }
  return result;
}
