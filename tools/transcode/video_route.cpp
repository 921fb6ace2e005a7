#include "video_route.h"

#include "mpeg4_levels.h"
#include "transcode_helpers.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/cpu.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <charconv>
#include <cmath>

TVideoRoute::TVideoRoute(const TStageContext& context, AVStream* in, const AVFrame* first)
    : FJob(context.Job),
      FInput(context.Input),
      FOutput(context.Output),
      FMuxer(context.Muxer),
      FStart(context.Start),
      FFirstVideo(first) {
  SetUp(in);
}

void TVideoRoute::SetUp(AVStream* in) {
  const TVideoSettings& settings = FJob.Video;
  const AVCodec* codec = FindEncoder(settings.Encoder, FOutput->oformat->video_codec, AVMEDIA_TYPE_VIDEO, FJob.OutputFile);
  CheckContainerTakes(FOutput->oformat, codec->id, FJob.OutputFile);
  TVideoRoute* route = this;
  route->In = in;
  route->StartOffset = av_rescale_q(FStart, AV_TIME_BASE_Q, in->time_base);
  route->Deinterlace = settings.Deinterlace;
  ChooseSize(in);
  AVRational rate = settings.FrameRate.Valid() ? AVRational{settings.FrameRate.Num, settings.FrameRate.Den}
                                               : av_guess_frame_rate(FInput, in, nullptr);
  route->Rate = EncoderFrameRate(rate, in->avg_frame_rate, codec);
  ChooseRate(in);
  route->PixelFormat = EncoderPixelFormat(codec->pix_fmts);
  uint32_t tag = FourCC(settings.CodecTag);
  AddOutputStream(OpenEncoder(codec, tag), tag);
}

// The first decoded picture's size, not the header's, which damage may have changed.
void TVideoRoute::ChooseSize(AVStream* in) {
  const TVideoSettings& settings = FJob.Video;
  const AVFrame* first = FFirstVideo;
  int sourceWidth = first ? first->width : in->codecpar->width;
  int sourceHeight = first ? first->height : in->codecpar->height;
  if (sourceWidth <= 0 || sourceHeight <= 0)
    Fail(FJob.InputFile + ": the video is damaged: its picture size is unknown");
  Width = settings.Width > 0 ? settings.Width : sourceWidth;
  Height = settings.Height > 0 ? settings.Height : sourceHeight;
  // Keep the picture's shape when scaling: the pixels change shape instead.
  AVRational sourceSar = av_guess_sample_aspect_ratio(FInput, in, const_cast<AVFrame*>(first));
  Sar = ScaledSampleAspect(sourceSar, sourceWidth, sourceHeight, Width, Height);
}

// The timeline at the source's pace, and the decoder's threads by how the work divides.
void TVideoRoute::ChooseRate(AVStream* in) {
  const AVFrame* first = FFirstVideo;
  int sourceWidth = first ? first->width : in->codecpar->width;
  int sourceHeight = first ? first->height : in->codecpar->height;
  AVRational sourceRate = av_guess_frame_rate(FInput, in, nullptr);
  // The source's pace, not the output's: without a plausible one, the 25 fps most sources have.
  AVRational sourcePace = PlausibleRate(sourceRate)         ? sourceRate
                          : PlausibleRate(in->avg_frame_rate) ? in->avg_frame_rate
                                                              : AVRational{25, 1};
  Timeline.Start(in->time_base, sourcePace,
                 FInput->duration > 0 ? static_cast<double>(FInput->duration) / AV_TIME_BASE : 0);
  double sourcePixelRate = static_cast<double>(sourceWidth) * sourceHeight *
                           (sourceRate.num > 0 && sourceRate.den > 0 ? av_q2d(sourceRate) : av_q2d(Rate));
  double outputPixelRate = static_cast<double>(Width) * Height * av_q2d(Rate);
  Decoder = OpenDecoder(FJob.InputFile, in, DecoderThreadCount(sourcePixelRate, outputPixelRate, av_cpu_count()));
}

TCodecContextPtr TVideoRoute::OpenEncoder(const AVCodec* codec, uint32_t tag) {
  const TVideoSettings& settings = FJob.Video;
  TVideoRoute* route = this;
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
  if (tag) encoder->codec_tag = tag;
  if (WantsGlobalHeader(FOutput, settings.GlobalHeader)) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Encoders that thread their own way (x264's frame threads, libvpx's rows and tiles) overlap
  // their work well and are the bulk of the job: they get every core, as FFmpeg gives them.
  const bool ownThreads = codec->capabilities & AV_CODEC_CAP_OTHER_THREADS;
  encoder->thread_count = ownThreads ? 0 : VideoEncoderThreadCount(av_cpu_count());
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
  SetMpeg4ProfileLevel(encoder.get());
  ClearLibraryError();
  int ret = avcodec_open2(encoder.get(), codec, &options.Entries);
  if (ret < 0) Fail(FJob.OutputFile + ": cannot open the " + codec->name + " encoder: " + Reason(ret));
  if (const AVDictionaryEntry* unknown = av_dict_get(options.Entries, "", nullptr, AV_DICT_IGNORE_SUFFIX))
    Fail(FJob.OutputFile + ": the " + codec->name + " encoder has no option '" + unknown->key + "'");
  return encoder;
}

void TVideoRoute::AddOutputStream(TCodecContextPtr encoder, uint32_t tag) {
  TVideoRoute* route = this;
  AVStream* out = avformat_new_stream(FOutput, nullptr);
  if (!out) throw std::bad_alloc();
  int ret = avcodec_parameters_from_context(out->codecpar, encoder.get());
  if (ret < 0) Fail(FJob.OutputFile + ": " + AvErrorText(ret));
  out->codecpar->codec_tag = tag;
  out->time_base = encoder->time_base;
  out->avg_frame_rate = route->Rate;
  out->sample_aspect_ratio = route->Sar;
  int slot = FMuxer->AddStream(out, true, encoder->time_base);
  route->Worker = std::make_unique<TEncoderWorker>(std::move(encoder), slot, *FMuxer, VideoQueueFrames, "video", FJob.OutputFile);
  PlanVideoStart(*route);
}

void TVideoRoute::Finish(AVFrame* frame, double audioClock) {
  Decode(nullptr, frame, audioClock);
  if (Graph) {
    KeepOnePicture();
    EndVideoInput();
    PullVideo();
  }
  Worker->Finish();
}

double TVideoRoute::ReachSeconds() const {
  if (Timeline.EndPts() == AV_NOPTS_VALUE) return -1;
  return Timeline.EndPts() * av_q2d(Timeline.TimeBase());
}

// The last frame lasts its whole duration, so the frame-rate filter fills up to its end
// rather than stopping at its start.
void TVideoRoute::EndVideoInput() {
  TVideoRoute& route = *this;
  int ret = route.EndPts != AV_NOPTS_VALUE ? av_buffersrc_close(route.Source, route.EndPts, AV_BUFFERSRC_FLAG_PUSH)
                                           : av_buffersrc_add_frame(route.Source, nullptr);
  if (ret < 0 && ret != AVERROR_EOF) Fail(FJob.InputFile + ": cannot filter: " + AvErrorText(ret));
}

// A source that yields a single picture shorter than one output frame (the rest of it

// output frame at least.
void TVideoRoute::KeepOnePicture() {
  TVideoRoute& route = *this;
  if (route.LastPushedPts != AV_NOPTS_VALUE || route.EndPts == AV_NOPTS_VALUE) return;
  route.EndPts = std::max(route.EndPts,
                          route.GraphStartPts + av_rescale_q(1, av_inv_q(route.Rate), route.Timeline.TimeBase()) + 1);
}

void TVideoRoute::Decode(AVPacket* packet, AVFrame* frame, double audioClock) {
  TVideoRoute& route = *this;
  FAudioClock = audioClock;
  std::vector<TFramePtr> placed;
  DecodePacket(route.Decoder.get(), packet, frame, [&](AVFrame* decodedFrame) {
    route.DecodedFrames++;
    int64_t time = FrameTime(decodedFrame, route.StartOffset);
    TFramePtr decoded = MakeFrame();
    av_frame_move_ref(decoded.get(), decodedFrame);
    route.Timeline.Place(std::move(decoded), time, AudioClock(), placed);
    FilterVideo(placed);
  });
  if (!packet) {
    route.Timeline.Flush(AudioClock(), placed);
    FilterVideo(placed);
  }
}

// Sends placed pictures through the chain, rebuilt whenever their size or format changes.
void TVideoRoute::FilterVideo(std::vector<TFramePtr>& placed) {
  TVideoRoute& route = *this;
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

void TVideoRoute::PullVideo() {
  TVideoRoute& route = *this;
  AVCodecContext* encoder = route.Worker->Encoder();
  AVRational sinkBase = av_buffersink_get_time_base(route.Sink);
  while (TFramePtr filtered = NextFiltered(FJob.InputFile, route.Sink, "video")) {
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

void TVideoRoute::BuildVideoGraph(const AVFrame* frame) {
  TVideoRoute& route = *this;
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
  AVRational sourceRate = av_guess_frame_rate(FInput, route.In, nullptr);
  bool dropping = sourceRate.num > 0 && sourceRate.den > 0 && av_cmp_q(route.Rate, sourceRate) < 0;
  chain += dropping ? fps + scale : scale + fps;
  chain += std::string("format=pix_fmts=") + av_get_pix_fmt_name(route.NarrowRange ? AV_PIX_FMT_YUVJ420P : route.PixelFormat);
  if (!route.NarrowRange) TryScaling(frame, route.Width, route.Height, route.PixelFormat);
  ConfigureGraph(FJob.InputFile, route.Graph.get(), "buffer", arguments, "buffersink", chain, route.Source, route.Sink, "video");
  route.GraphWidth = frame->width;
  route.GraphHeight = frame->height;
  route.GraphFormat = frame->format;
  route.GraphSar = frame->sample_aspect_ratio;
}

// libswscale 6 leaks the slice context of a threaded scaler whose set-up fails (a frame too
// large or too thin to scale); the same scaling tried on one thread fails without a leak, so
// the graph's threaded scaler is only ever set up for a scaling that can be done.
void TVideoRoute::TryScaling(const AVFrame* frame, int width, int height, AVPixelFormat format) {
  SwsContext* trial = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), width,
                                     height, format, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!trial) {
    Fail(FJob.InputFile + ": cannot scale the video's " + std::to_string(frame->width) + "x" +
         std::to_string(frame->height) + " frames to " + std::to_string(width) + "x" + std::to_string(height));
  }
  sws_freeContext(trial);
}

void TVideoRoute::PlanVideoStart(TVideoRoute& route) {
  AVCodecContext* encoder = route.Worker->Encoder();
  // FFmpeg's decoders give the pictures of a stream that may hold B-frames one frame late when
  // the container stores no presentation times (each picture is timed by the packet that
  // completes it), so in AVI the sound is led in by one frame and every source picture is kept;
  // sound copied as it is cannot be, and the output starts one frame into the source instead.
  bool reorders = encoder->max_b_frames > 0 || encoder->has_b_frames > 0;
  AVRational frame = av_inv_q(route.Rate);
  route.Worker->UseStamper(TPacketStamper(TPacketStamper::KindFor(encoder), reorders ? frame : AVRational{0, 1}));
  if (!StoresStartTimes(FOutput->oformat)) {
    const bool copiedSound = FJob.Audio.Mode == TStreamMode::Copy;
    route.AlignedStart = reorders && copiedSound ? av_q2d(frame) : 0;
    FPictureDelay = reorders && !copiedSound ? av_q2d(frame) : 0;
  }
}

// The rate filter's start for the first chain: from there it repeats the first picture or
// drops earlier ones. A chain built again mid-stream goes on from its first frame.
std::string TVideoRoute::FirstFrameOption(TVideoRoute& route) {
  if (route.AlignedStart < 0) return {};
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, route.AlignedStart);
  route.AlignedStart = -1;
  if (ec != std::errc()) return {};
  return ":start_time=" + std::string(text, end);
}
