/*
 * Carries one stream's frames from its filter sink to its encoder's thread. The encoder is opened
 * first, then handed to a worker created with the output stream; pulling frames needs both that
 * worker and the sink in place.
 */
#include "encoding_route.h"

extern "C" {
#include <libavfilter/buffersink.h>
}

TEncodingRoute::TEncodingRoute(const TStageContext& context, AVStream* in, const char* what)
    : FJob(context.Job),
      FInput(context.Input),
      FOutput(context.Output),
      FMuxer(context.Muxer),
      FEncoders(context.Encoders),
      FWhat(what),
      In(in) {}

TCodecContextPtr TEncodingRoute::OpenEncoder(const AVCodec* codec, TDictionaryPtr& options, bool globalHeader) {
  TCodecContextPtr encoder(avcodec_alloc_context3(codec));
  if (!encoder) throw std::bad_alloc();
  SetUpEncoder(encoder.get());
  // Set before opening, because the encoder produces its headers while it opens.
  if (WantsGlobalHeader(FOutput, globalHeader)) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  ClearLibraryError();
  int ret = avcodec_open2(encoder.get(), codec, options.Address());
  if (ret < 0) Fail(FJob.OutputFile + ": cannot open the " + codec->name + " encoder: " + Reason(ret));
  // avcodec_open2 removes the options it used from the dictionary, so an entry left over was not
  // recognised.
  if (const AVDictionaryEntry* unknown = av_dict_get(options.Get(), "", nullptr, AV_DICT_IGNORE_SUFFIX))
    Fail(FJob.OutputFile + ": the " + codec->name + " encoder has no option '" + unknown->key + "'");
  return encoder;
}

void TEncodingRoute::AddOutputStream(TCodecContextPtr encoder, size_t queueFrames) {
  AVStream* out = avformat_new_stream(FOutput, nullptr);
  if (!out) throw std::bad_alloc();
  int ret = avcodec_parameters_from_context(out->codecpar, encoder.get());
  if (ret < 0) Fail(FJob.OutputFile + ": " + AvErrorText(ret));
  // Only a hint: writing the file header may change it, so packets are rescaled to the stream's
  // final time base later.
  out->time_base = encoder->time_base;
  DescribeStream(out);
  // A video packet that states no duration lasts one frame.
  const AVRational frameDuration = IsVideo() ? encoder->time_base : AVRational{0, 1};
  int slot = FMuxer->AddStream(out, IsVideo(), frameDuration);
  // The encoder is moved away here, so everything read from it must come earlier.
  Worker = &FEncoders.Add(std::move(encoder), slot, *FMuxer, queueFrames, FWhat, FJob.OutputFile);
  PlanStart();
}

void TEncodingRoute::PullFiltered() {
  AVCodecContext* encoder = Worker->Encoder();
  AVRational sinkBase = av_buffersink_get_time_base(Sink);
  while (TFramePtr filtered = NextFiltered(FJob.InputFile, Sink, FWhat)) {
    // For example, pts 7200 in 1/90000 becomes 2 in 1/25.
    filtered->pts = av_rescale_q(filtered->pts, sinkBase, encoder->time_base);
    if (!HandFiltered(std::move(filtered))) return;
  }
}
