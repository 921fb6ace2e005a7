#include "audio_route.h"

#include "transcode_helpers.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <cstring>

TAudioRoute::TAudioRoute(const TStageContext& context, AVStream* in, const AVFrame* first)
    : FJob(context.Job),
      FInput(context.Input),
      FOutput(context.Output),
      FMuxer(context.Muxer),
      FPictureDelay(context.PictureDelay) {
  const TAudioSettings& settings = FJob.Audio;
  const AVCodec* codec = FindEncoder(settings.Encoder, FOutput->oformat->audio_codec, AVMEDIA_TYPE_AUDIO, FJob.OutputFile);
  CheckContainerTakes(FOutput->oformat, codec->id, FJob.OutputFile);
  In = in;
  Decoder = OpenDecoder(FJob.InputFile, in, 0);
  StartOffset = av_rescale_q(context.Start, AV_TIME_BASE_Q, in->time_base);
  ChooseFormat(codec, first);
  AddOutputStream(OpenEncoder(codec));
}

TAudioRoute::~TAudioRoute() {
  av_channel_layout_uninit(&Layout);
  av_channel_layout_uninit(&GraphLayout);
}

// The first decoded sound's parameters, not the header's.
void TAudioRoute::ChooseFormat(const AVCodec* codec, const AVFrame* first) {
  const TAudioSettings& settings = FJob.Audio;
  const int sourceRate = first ? first->sample_rate : Decoder->sample_rate;
  const AVChannelLayout& sourceLayout = first ? first->ch_layout : Decoder->ch_layout;
  const int sourceFormat = first ? first->format : Decoder->sample_fmt;
  Rate = EncoderSampleRate(settings.SampleRate > 0 ? settings.SampleRate : sourceRate, codec->supported_samplerates);
  EncoderChannelLayout(settings.Channels, sourceLayout, codec->ch_layouts, &Layout);
  SampleFormat = EncoderSampleFormat(codec->sample_fmts, sourceFormat);
}

TCodecContextPtr TAudioRoute::OpenEncoder(const AVCodec* codec) {
  const TAudioSettings& settings = FJob.Audio;
  TAudioRoute* route = this;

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
  if (WantsGlobalHeader(FOutput, settings.GlobalHeader)) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  encoder->thread_count = 0;
  ClearLibraryError();
  int ret = avcodec_open2(encoder.get(), codec, nullptr);
  if (ret < 0) Fail(FJob.OutputFile + ": cannot open the " + codec->name + " encoder: " + Reason(ret));
  route->FrameSize = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ? 0 : encoder->frame_size;
  return encoder;
}

void TAudioRoute::AddOutputStream(TCodecContextPtr encoder) {
  AVStream* out = avformat_new_stream(FOutput, nullptr);
  if (!out) throw std::bad_alloc();
  int ret = avcodec_parameters_from_context(out->codecpar, encoder.get());
  if (ret < 0) Fail(FJob.OutputFile + ": " + AvErrorText(ret));
  out->time_base = encoder->time_base;
  int slot = FMuxer->AddStream(out, false, AVRational{0, 1});
  Worker = std::make_unique<TEncoderWorker>(std::move(encoder), slot, *FMuxer, AudioQueueFrames, "audio", FJob.OutputFile);
  PlanAudioStart(*this);
}

void TAudioRoute::Finish(AVFrame* frame, double videoReach) {
  Decode(nullptr, frame, videoReach);
  if (Graph) {
    EndFilterInput(FJob.InputFile, Source);
    PullAudio();
  }
  if (FrameSize > 0) PushWholeAudioFrames(nullptr);
  Worker->Finish();
}

double TAudioRoute::Clock() const {
  if (!HaveNextPts || GraphRate <= 0) return -1;
  return static_cast<double>(NextPts) / GraphRate;
}

void TAudioRoute::Decode(AVPacket* packet, AVFrame* frame, double videoReach) {
  FVideoReach = videoReach;
  DecodePacket(Decoder.get(), packet, frame, [&](AVFrame* decoded) { DecodeFrame(decoded); });
}

// One decoded sound frame (its reference is taken) into the chain.
void TAudioRoute::DecodeFrame(AVFrame* frame) {
  TAudioRoute& route = *this;
  if (frame->nb_samples <= 0 || frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0) {
    av_frame_unref(frame);
    return;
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
      EndFilterInput(FJob.InputFile, route.Source);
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
  if (route.TrimSamples > 0 && !TrimAudioStart(frame)) return;
  frame->pts = route.NextPts;
  route.NextPts += frame->nb_samples;
  if (BeyondPlausibleEnd(static_cast<double>(frame->pts) / frame->sample_rate)) {
    av_frame_unref(frame);
    return;
  }
  int ret = av_buffersrc_add_frame(route.Source, frame);
  av_frame_unref(frame);
  if (ret < 0) Fail(FJob.InputFile + ": cannot filter the audio: " + AvErrorText(ret));
  PullAudio();
}

void TAudioRoute::PullAudio() {
  TAudioRoute& route = *this;
  AVCodecContext* encoder = route.Worker->Encoder();
  AVRational sinkBase = av_buffersink_get_time_base(route.Sink);
  while (TFramePtr filtered = NextFiltered(FJob.InputFile, route.Sink, "audio")) {
    filtered->pts = av_rescale_q(filtered->pts, sinkBase, encoder->time_base);
    if (route.FrameSize > 0) {
      if (!PushWholeAudioFrames(std::move(filtered))) return;
    } else if (!route.Worker->Push(std::move(filtered))) {
      return;
    }
  }
}

// filtered: null at the end of the stream, which lets out the short last frame.
bool TAudioRoute::PushWholeAudioFrames(TFramePtr filtered) {
  TAudioRoute& route = *this;
  std::vector<TFramePtr> ready;
  if (filtered)
    route.Cutter.Add(std::move(filtered), route.FrameSize, ready);
  else
    route.Cutter.Flush(ready);
  for (TFramePtr& frame : ready)
    if (!route.Worker->Push(std::move(frame))) return false;
  return true;
}

void TAudioRoute::BuildAudioGraph(const AVFrame* frame) {
  TAudioRoute& route = *this;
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
  ConfigureGraph(FJob.InputFile, route.Graph.get(), "abuffer", arguments, "abuffersink", chain, route.Source, route.Sink, "audio");
  // Encoders without variable frame sizes want exactly frame_size samples per frame.
  if (route.FrameSize > 0) av_buffersink_set_frame_size(route.Sink, static_cast<unsigned>(route.FrameSize));
  route.GraphRate = frame->sample_rate;
  route.GraphFormat = frame->format;
  av_channel_layout_uninit(&route.GraphLayout);
  av_channel_layout_copy(&route.GraphLayout, &frame->ch_layout);
}

void TAudioRoute::PlanAudioStart(TAudioRoute& route) {
  AVCodecContext* encoder = route.Worker->Encoder();
  route.Worker->UseStamper(TPacketStamper(TPacketStamper::KindFor(encoder), AVRational{0, 1}));
  // Without an edit list to skip them, decoders play the encoder's priming samples (LAME's
  // 1105) before the first real one: the source is taken from that far in.
  if (!StoresStartTimes(FOutput->oformat)) route.AlignedStart = std::max(0, encoder->initial_padding);
}

// At the first decoded sound: where it must start in a container without start times, led
// in with silence when the source's sound starts later, cut when it starts earlier.
void TAudioRoute::AlignAudioStart(const AVFrame* frame) {
  TAudioRoute& route = *this;
  if (route.AlignedStart < 0) return;
  route.NextPts += std::lround(FPictureDelay * frame->sample_rate);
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
bool TAudioRoute::TrimAudioStart(AVFrame* frame) {
  TAudioRoute& route = *this;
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


// Sound laid end to end can outgrow the source: damaged headers or indexes make packets
// hold far more than their stretch of time. Where the container states a duration (not an
// estimate from timestamps, which joined recordings make too short, or from size), the sound
// may run at most a little past it, or past as far as the pictures reach.
bool TAudioRoute::BeyondPlausibleEnd(double seconds) const {
  if (FInput->duration_estimation_method != AVFMT_DURATION_FROM_STREAM || FInput->duration <= 0) return false;
  double longest = static_cast<double>(FInput->duration) / AV_TIME_BASE;
  longest = std::max(longest, FVideoReach);
  return seconds > longest + 2;
}
