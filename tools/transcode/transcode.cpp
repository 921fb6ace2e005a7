#include "transcode.h"

#include "av_support.h"
#include "range_convert.h"
#include "temporary_output.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
      if (stats && size >= 4) FQuality = AV_RL32(stats) / static_cast<double>(FF_QP2LAMBDA);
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

  // Sends the end of the stream and waits until everything is written.
  void Finish() {
    FQueue.Push(nullptr);
    if (FThread.joinable()) FThread.join();
  }

 private:
  void Run() {
    try {
      TPacketPtr packet = MakePacket();
      for (;;) {
        TFramePtr frame;
        if (!FQueue.Pop(frame)) return;
        int ret = avcodec_send_frame(FEncoder.get(), frame.get());
        if (ret < 0 && ret != AVERROR_EOF) Fail(FOutputFile + ": cannot encode " + FWhat + ": " + AvErrorText(ret));
        Drain(packet.get());
        if (!frame) return;
      }
    } catch (const std::exception& error) {
      FMuxer.SetFailed(error.what());
    }
  }

  void Drain(AVPacket* packet) {
    for (;;) {
      int ret = avcodec_receive_packet(FEncoder.get(), packet);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      if (ret < 0) Fail(FOutputFile + ": cannot encode " + FWhat + ": " + AvErrorText(ret));
      av_packet_rescale_ts(packet, FEncoder->time_base, FMuxer.Stream(FSlot)->time_base);
      FMuxer.Write(FSlot, packet);
    }
  }

  TCodecContextPtr FEncoder;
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
  if (!codec) Fail(inputFile + ": no decoder for " + avcodec_get_name(stream->codecpar->codec_id));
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
  int64_t EndPts = AV_NOPTS_VALUE;  // where the last frame shown ends, stream time base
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
    if (FJob.Video.Mode != TStreamMode::None) {
      int best = av_find_best_stream(FInput.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
      if (best >= 0 && !(FInput->streams[best]->disposition & AV_DISPOSITION_ATTACHED_PIC)) videoIndex = best;
    }
    if (FJob.RequireVideo && videoIndex < 0) Fail(FJob.InputFile + ": no video stream");
    if (FJob.Audio.Mode != TStreamMode::None) {
      int best = av_find_best_stream(FInput.get(), AVMEDIA_TYPE_AUDIO, -1, videoIndex, nullptr, 0);
      if (best >= 0) audioIndex = best;
    }
    if (videoIndex < 0 && audioIndex < 0) Fail(FJob.InputFile + ": nothing to convert (no usable video or audio stream)");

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

  bool WantsGlobalHeader(bool forced) const { return forced || (FOutput->oformat->flags & AVFMT_GLOBALHEADER); }

  void SetUpVideo(AVStream* in) {
    const TVideoSettings& settings = FJob.Video;
    const AVCodec* codec = FindEncoder(settings.Encoder, FOutput->oformat->video_codec, AVMEDIA_TYPE_VIDEO, FJob.OutputFile);
    CheckContainerTakes(FOutput->oformat, codec->id, FJob.OutputFile);
    auto route = std::make_unique<TVideoRoute>();
    route->In = in;
    route->StartOffset = av_rescale_q(FStart, AV_TIME_BASE_Q, in->time_base);
    route->Deinterlace = settings.Deinterlace;

    int sourceWidth = in->codecpar->width, sourceHeight = in->codecpar->height;
    if (sourceWidth <= 0 || sourceHeight <= 0) Fail(FJob.InputFile + ": the video's frame size is unknown");
    route->Width = settings.Width > 0 ? settings.Width : sourceWidth;
    route->Height = settings.Height > 0 ? settings.Height : sourceHeight;
    AVRational sourceSar = av_guess_sample_aspect_ratio(FInput.get(), in, nullptr);
    if (sourceSar.num <= 0 || sourceSar.den <= 0) sourceSar = {1, 1};
    // Keep the picture's shape when scaling: the pixels change shape instead.
    AVRational sar = av_mul_q(sourceSar, AVRational{sourceWidth * route->Height, sourceHeight * route->Width});
    av_reduce(&route->Sar.num, &route->Sar.den, sar.num, sar.den, 255);
    if (route->Sar.num <= 0 || route->Sar.den <= 0) route->Sar = {1, 1};

    AVRational rate = settings.FrameRate.Valid() ? AVRational{settings.FrameRate.Num, settings.FrameRate.Den}
                                                 : av_guess_frame_rate(FInput.get(), in, nullptr);
    if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > 240) {
      rate = in->avg_frame_rate;
      if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > 240) rate = {25, 1};
    }
    if (codec->id == AV_CODEC_ID_MPEG1VIDEO || codec->id == AV_CODEC_ID_MPEG2VIDEO) {
      rate = NearestRate(rate, StandardMpegRates, std::size(StandardMpegRates));
    } else if (codec->supported_framerates) {
      int index = av_find_nearest_q_idx(rate, codec->supported_framerates);
      rate = codec->supported_framerates[index];
    }
    // MPEG-4 part 2 cannot express time bases beyond 16 bits.
    av_reduce(&route->Rate.num, &route->Rate.den, rate.num, rate.den, 65535);

    // The encoder runs on its own thread beside the decoder. When it has at least half the
    // source's pixels to encode, that already fills two cores and decoder frame threads only
    // add hand-offs (H.264 to DivX: about 8% more CPU and wall time); when the output is much
    // smaller, decoding is the bulk of the work and gets every core.
    AVRational sourceRate = av_guess_frame_rate(FInput.get(), in, nullptr);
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
    // and bits in slice headers and made every route slower.
    encoder->thread_count = std::max(1, av_cpu_count() - 2);
    encoder->thread_type = FF_THREAD_SLICE | FF_THREAD_FRAME;
    ClearLibraryError();
    int ret = avcodec_open2(encoder.get(), codec, nullptr);
    if (ret < 0) Fail(FJob.OutputFile + ": cannot open the " + codec->name + " encoder: " + Reason(ret));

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

    int rate = settings.SampleRate > 0 ? settings.SampleRate : route->Decoder->sample_rate;
    if (rate <= 0) rate = 44100;
    if (codec->supported_samplerates) {
      int best = codec->supported_samplerates[0];
      for (const int* r = codec->supported_samplerates; *r; ++r)
        if (std::abs(*r - rate) < std::abs(best - rate)) best = *r;
      rate = best;
    }
    route->Rate = rate;

    int channels = settings.Channels > 0 ? settings.Channels : route->Decoder->ch_layout.nb_channels;
    if (channels <= 0) channels = 2;
    AVChannelLayout layout{};
    if (settings.Channels <= 0 && route->Decoder->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
      av_channel_layout_copy(&layout, &route->Decoder->ch_layout);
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

    route->SampleFormat = codec->sample_fmts ? codec->sample_fmts[0] : route->Decoder->sample_fmt;
    if (codec->sample_fmts)
      for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == route->Decoder->sample_fmt) route->SampleFormat = *f;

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
      int ret = avio_open(&FOutput->pb, LocalFileUrl(FPart.WritePath()).c_str(), AVIO_FLAG_WRITE);
      if (ret < 0) Fail(FileError(FJob.OutputFile, ret));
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
      int ret = av_read_frame(FInput.get(), packet.get());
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
      FAudio->Worker->Finish();
    }
    if (FVideoCopy) CopyPacket(*FVideoCopy, nullptr);
    if (FAudioCopy) CopyPacket(*FAudioCopy, nullptr);
    if (FMuxer->Failed()) Fail(FMuxer->Error());
  }

  void Finish() {
    if (FMuxer->TotalPackets() == 0) Fail(FJob.InputFile + ": nothing could be decoded");
    int videoSlot = FVideo ? FVideo->Worker->Slot() : FVideoCopy ? FVideoCopy->Slot : -1;
    if (videoSlot >= 0 && FMuxer->Packets(videoSlot) == 0) Fail(FJob.InputFile + ": no video frame could be decoded");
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
    for (;;) {
      ret = avcodec_receive_frame(route.Decoder.get(), frame);
      if (ret < 0) return;
      route.DecodedFrames++;
      frame->pts = FrameTime(frame, route.StartOffset);
      if (frame->pts == AV_NOPTS_VALUE) frame->pts = route.DecodedFrames - 1;  // rare: count frames instead
      int64_t duration = frame->pkt_duration;
      if (duration <= 0) duration = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(route.Rate), route.In->time_base));
      route.EndPts = frame->pts + duration;
      if (!route.Graph || frame->width != route.GraphWidth || frame->height != route.GraphHeight ||
          frame->format != route.GraphFormat || av_cmp_q(frame->sample_aspect_ratio, route.GraphSar) != 0) {
        if (route.Graph) {
          EndVideoInput();
          PullVideo();
        }
        BuildVideoGraph(frame);
      }
      ret = av_buffersrc_add_frame(route.Source, frame);
      av_frame_unref(frame);
      if (ret < 0) Fail(FJob.InputFile + ": cannot filter the video: " + AvErrorText(ret));
      PullVideo();
    }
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
                            ":pix_fmt=" + std::to_string(frame->format) + ":time_base=" + RateArgument(route.In->time_base) +
                            ":pixel_aspect=" + RateArgument(sar.num ? sar : AVRational{1, 1});
    std::string chain;
    if (route.Deinterlace) chain += "yadif,";
    route.NarrowRange = frame->format == AV_PIX_FMT_YUVJ420P && route.PixelFormat == AV_PIX_FMT_YUV420P &&
                        frame->width == route.Width && frame->height == route.Height;
    std::string scale = route.NarrowRange ? std::string()
                                          : "scale=w=" + std::to_string(route.Width) + ":h=" + std::to_string(route.Height) + ",";
    scale += "setsar=sar=" + RateArgument(route.Sar) + ":max=255,";
    std::string fps = "fps=fps=" + RateArgument(route.Rate) + ",";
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
        route.HaveNextPts = true;
      }
      frame->pts = route.NextPts;
      route.NextPts += frame->nb_samples;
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
      if (!route.Worker->Push(std::move(filtered))) return;
    }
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
