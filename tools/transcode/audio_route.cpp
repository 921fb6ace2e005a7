#include "audio_route.h"

#include "encoder_choices.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <cstring>

TAudioRoute::TAudioRoute(const TStageContext& context, AVStream* in, const AVFrame* first)
    : TEncodingRoute(context, in, "audio"), FPictureDelay(context.PictureDelay) {
  const TAudioSettings& settings = FJob.Audio;
  const AVCodec* codec = FindEncoder(settings.Encoder, FOutput->oformat->audio_codec, AVMEDIA_TYPE_AUDIO, FJob.OutputFile);
  CheckContainerTakes(FOutput->oformat, codec->id, FJob.OutputFile);
  Decoder = OpenDecoder(FJob.InputFile, in, 0);
  StartOffset = av_rescale_q(context.Start, AV_TIME_BASE_Q, in->time_base);
  ChooseFormat(codec, first);
  TDictionaryPtr options;  // none of its own: the LAME settings are set as options of the context
  TCodecContextPtr encoder = OpenEncoder(codec, options, settings.GlobalHeader);
  FrameSize = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ? 0 : encoder->frame_size;
  AddOutputStream(std::move(encoder), AudioQueueFrames);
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
  Rate = EncoderSampleRate(settings.SampleRate > 0 ? settings.SampleRate : sourceRate, codec->supported_samplerates,
                           HighestSampleRate(codec));
  EncoderChannelLayout(settings.Channels, sourceLayout, EncoderChannelLayouts(codec), &Layout);
  SampleFormat = EncoderSampleFormat(codec->sample_fmts, sourceFormat);
}

// An option of the encoder's own; one it does not have (renamed in a newer library) would
// silently change the encode, so it fails the job.
void TAudioRoute::SetEncoderOption(AVCodecContext* encoder, const char* name, int64_t value) {
  int ret = av_opt_set_int(encoder->priv_data, name, value, 0);
  if (ret < 0)
    Fail(FJob.OutputFile + ": cannot set the " + encoder->codec->name + " encoder's option '" + name + "': " + AvErrorText(ret));
}

void TAudioRoute::SetUpEncoder(AVCodecContext* encoder) {
  const TAudioSettings& settings = FJob.Audio;
  const AVCodec* codec = encoder->codec;
  encoder->sample_rate = Rate;
  if (av_channel_layout_copy(&encoder->ch_layout, &Layout) < 0) throw std::bad_alloc();
  encoder->sample_fmt = SampleFormat;
  encoder->time_base = {1, Rate};
  if (settings.BitRate > 0) encoder->bit_rate = settings.BitRate;
  if (settings.CompressionLevel >= 0) encoder->compression_level = settings.CompressionLevel;
  if (codec->id == AV_CODEC_ID_MP3 && std::strcmp(codec->name, "libmp3lame") == 0) {
    SetEncoderOption(encoder, "joint_stereo", settings.JointStereo ? 1 : 0);
    if (settings.BitRate > 0 && !settings.ConstantBitRate) SetEncoderOption(encoder, "abr", 1);
    if (settings.BitRate <= 0 && settings.VbrQuality >= 0) {
      encoder->flags |= AV_CODEC_FLAG_QSCALE;
      encoder->global_quality = FF_QP2LAMBDA * settings.VbrQuality;
    }
  }
  encoder->thread_count = 0;
}

void TAudioRoute::Finish(AVFrame* frame, double videoReach) {
  Decode(nullptr, frame, videoReach);
  EndChain();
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
  if (frame->nb_samples <= 0 || frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0) {
    av_frame_unref(frame);
    return;
  }
  if (frame->ch_layout.order != AV_CHANNEL_ORDER_NATIVE) {
    int channels = frame->ch_layout.nb_channels;
    av_channel_layout_uninit(&frame->ch_layout);
    av_channel_layout_default(&frame->ch_layout, channels);
  }
  if (!HaveChain || frame->sample_rate != GraphRate || frame->format != GraphFormat ||
      av_channel_layout_compare(&frame->ch_layout, &GraphLayout) != 0) {
    int oldRate = GraphRate;
    EndChain();
    StartChain(frame);
    if (HaveNextPts && oldRate > 0) NextPts = av_rescale(NextPts, frame->sample_rate, oldRate);
  }
  if (!HaveNextPts) {
    int64_t pts = FrameTime(frame, StartOffset);
    NextPts = pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts, In->time_base, AVRational{1, frame->sample_rate});
    // A first timestamp far from the file's start is damage, not a late stream.
    if (std::abs(static_cast<double>(NextPts) / frame->sample_rate) > MaxLeadSeconds) NextPts = 0;
    HaveNextPts = true;
    AlignAudioStart(frame);
  }
  if (TrimSamples > 0 && !TrimAudioStart(frame)) return;
  frame->pts = NextPts;
  NextPts += frame->nb_samples;
  if (BeyondPlausibleEnd(static_cast<double>(frame->pts) / frame->sample_rate)) {
    av_frame_unref(frame);
    return;
  }
  FilterFrame(frame);
}

// Sound the encoder takes as it is (its rate, sample format and channels) needs no filter
// chain: in the usual conversion to MP3 or AAC none is loaded, let alone built.
void TAudioRoute::StartChain(const AVFrame* frame) {
  Passthrough = frame->sample_rate == Rate && frame->format == SampleFormat &&
                av_channel_layout_compare(&frame->ch_layout, &Layout) == 0;
  if (!Passthrough) BuildAudioGraph(frame);
  GraphRate = frame->sample_rate;
  GraphFormat = frame->format;
  av_channel_layout_uninit(&GraphLayout);
  if (av_channel_layout_copy(&GraphLayout, &frame->ch_layout) < 0) throw std::bad_alloc();
  HaveChain = true;
}

// Lets out what the chain still holds; the next frame starts a new one.
void TAudioRoute::EndChain() {
  if (Graph) {
    EndFilterInput(FJob.InputFile, Source);
    PullFiltered();
    Graph.reset();
  }
  HaveChain = false;
}

// One frame (its reference is taken), timed in 1/GraphRate, through the chain.
void TAudioRoute::FilterFrame(AVFrame* frame) {
  if (Passthrough) {
    TFramePtr same = MakeFrame();
    av_frame_move_ref(same.get(), frame);
    HandFiltered(std::move(same));  // 1/GraphRate is the encoder's time base here
    return;
  }
  int ret = av_buffersrc_add_frame(Source, frame);
  av_frame_unref(frame);
  if (ret < 0) Fail(FJob.InputFile + ": cannot filter the audio: " + AvErrorText(ret));
  PullFiltered();
}

bool TAudioRoute::HandFiltered(TFramePtr filtered) {
  if (FrameSize > 0) return PushWholeAudioFrames(std::move(filtered));
  return Worker->Push(std::move(filtered));
}

// filtered: null at the end of the stream, which lets out the short last frame.
bool TAudioRoute::PushWholeAudioFrames(TFramePtr filtered) {
  std::vector<TFramePtr> ready;
  if (filtered)
    Cutter.Add(std::move(filtered), FrameSize, ready);
  else
    Cutter.Flush(ready);
  for (TFramePtr& frame : ready)
    if (!Worker->Push(std::move(frame))) return false;
  return true;
}

void TAudioRoute::BuildAudioGraph(const AVFrame* frame) {
  Graph.reset(avfilter_graph_alloc());
  if (!Graph) throw std::bad_alloc();
  char layoutText[128] = {};
  av_channel_layout_describe(&frame->ch_layout, layoutText, sizeof layoutText);
  char targetLayout[128] = {};
  av_channel_layout_describe(&Layout, targetLayout, sizeof targetLayout);
  const char* sourceFormat = av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
  if (!sourceFormat) Fail(FJob.InputFile + ": unknown audio sample format");
  std::string arguments = "time_base=1/" + std::to_string(frame->sample_rate) +
                          ":sample_rate=" + std::to_string(frame->sample_rate) + ":sample_fmt=" + sourceFormat +
                          ":channel_layout=" + layoutText;
  std::string chain = "aresample=" + std::to_string(Rate) + ",aformat=sample_fmts=" +
                      av_get_sample_fmt_name(SampleFormat) + ":sample_rates=" + std::to_string(Rate) +
                      ":channel_layouts=" + targetLayout;
  ConfigureGraph(FJob.InputFile, Graph.get(), "abuffer", arguments, "abuffersink", chain, Source, Sink, "audio");
  // Encoders without variable frame sizes want exactly frame_size samples per frame.
  if (FrameSize > 0) av_buffersink_set_frame_size(Sink, static_cast<unsigned>(FrameSize));
}

void TAudioRoute::PlanStart() {
  AVCodecContext* encoder = Worker->Encoder();
  Worker->UseStamper(TPacketStamper(TPacketStamper::KindFor(encoder), AVRational{0, 1}));
  // Without an edit list to skip them, decoders play the encoder's priming samples (LAME's
  // 1105) before the first real one: the source is taken from that far in.
  if (StoresStartTimes(FOutput->oformat)) return;
  AlignedStart = std::max(0, encoder->initial_padding);
  // Nor is the encoder's padding at the end skipped, or the lead-in the sound gets for late
  // pictures: the track is cut back to the source's length.
  Worker->UseSoundEndCut(TSoundEndCut(std::lround(FPictureDelay * encoder->sample_rate)));
}

// At the first decoded sound: where it must start in a container without start times, led
// in with silence when the source's sound starts later, cut when it starts earlier.
void TAudioRoute::AlignAudioStart(const AVFrame* frame) {
  if (AlignedStart < 0) return;
  NextPts += std::lround(FPictureDelay * frame->sample_rate);
  int64_t start = av_rescale(AlignedStart, frame->sample_rate, Rate);
  if (NextPts < start) {
    TrimSamples = start - NextPts;
    return;
  }
  int64_t missing = NextPts - start;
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
    FilterFrame(silence.get());
  }
}


// Cuts what is still to be cut from the sound's start off this frame; false when nothing is left of it.
bool TAudioRoute::TrimAudioStart(AVFrame* frame) {
  int64_t cut = std::min<int64_t>(TrimSamples, frame->nb_samples);
  TrimSamples -= cut;
  NextPts += cut;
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
