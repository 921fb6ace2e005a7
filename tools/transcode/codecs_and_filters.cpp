/*
 * Opens decoders, looks up encoders and builds filter graphs, turning failed FFmpeg calls into
 * exceptions whose text begins with the file's name. ConfigureGraph sets up a chain between a
 * source and a sink; frames put in at the source come out through NextFiltered, which is called
 * until it returns none. EndFilterInput closes the source, and NextFiltered then has to be called
 * again for the frames still inside. The one state relied on is the library's last logged error,
 * cleared before the calls that Reason explains.
 */
#include "codecs_and_filters.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

[[noreturn]] void Fail(std::string message) { throw TTranscodeError(std::move(message)); }

// "reason" of a failed library call, preferring what the library logged about it.
std::string Reason(int code) {
  // Whatever was logged since ClearLibraryError counts, so a caller clears first; otherwise an
  // older, unrelated message would be given as the reason.
  std::string logged = LastLibraryError();
  return logged.empty() ? AvErrorText(code) : logged;
}

// An encoder's failure in words: encoders return -1 (which reads "Operation not permitted")
// for any refusal of their own.
std::string EncoderReason(int code) {
  return code == AVERROR(EPERM) ? "the encoder refused the data it was given" : AvErrorText(code);
}

std::string RateArgument(AVRational rate) { return std::to_string(rate.num) + "/" + std::to_string(rate.den); }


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
  // Codec parameters carry no time base, so the decoder has to be told the unit of its packets'
  // timestamps separately.
  decoder->pkt_timebase = stream->time_base;
  decoder->thread_count = threadCount;
  // Has to be set before avcodec_open2. Frame threads hold frames back, so the last ones come out
  // only when the decoder is drained.
  decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  ClearLibraryError();
  ret = avcodec_open2(decoder.get(), codec, nullptr);
  if (ret < 0) Fail(inputFile + ": cannot decode " + avcodec_get_name(stream->codecpar->codec_id) + ": " + Reason(ret));
  return decoder;
}

const AVCodec* FindEncoder(const std::string& name, AVCodecID fallback, AVMediaType type, const std::string& outputFile) {
  const AVCodec* codec = name.empty() ? avcodec_find_encoder(fallback) : avcodec_find_encoder_by_name(name.c_str());
  // An encoder found by name may be of the wrong kind, such as a sound encoder asked for as a
  // video one; it is refused like an unknown name.
  if (!codec || codec->type != type)
    Fail(outputFile + ": Unknown encoder '" + (name.empty() ? avcodec_get_name(fallback) : name) + "'");
  return codec;
}

void CheckContainerTakes(const AVOutputFormat* format, AVCodecID codec, const std::string& outputFile) {
  // Only a definite 0 refuses the codec. A negative answer means the muxer cannot tell, and the
  // conversion goes on.
  if (avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) == 0)
    Fail(outputFile + ": the " + format->name + " container cannot hold " + avcodec_get_name(codec));
}

uint32_t FourCC(const std::string& tag) {
  // A tag that is not four characters long gives 0, which means no tag. The first character goes
  // into the lowest byte: "DX50" gives 0x30355844.
  if (tag.size() != 4) return 0;
  return MKTAG(tag[0], tag[1], tag[2], tag[3]);
}

bool WantsGlobalHeader(const AVFormatContext* output, bool forced) {
  return forced || (output->oformat->flags & AVFMT_GLOBALHEADER);
}

int64_t FrameTime(const AVFrame* frame, int64_t offset) {
  int64_t pts = frame->best_effort_timestamp;
  // A missing time is passed on as AV_NOPTS_VALUE; taking the offset from that marker would
  // overflow. Frames before the start get negative times.
  if (pts == AV_NOPTS_VALUE) pts = frame->pts;
  return pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : pts - offset;
}

void ConfigureGraph(const std::string& inputFile, AVFilterGraph* graph, const char* sourceName,
                    const std::string& arguments, const char* sinkName, const std::string& chain,
                    AVFilterContext*& source, AVFilterContext*& sink, const char* what) {
  // Fail throws, so no step after a failed one runs. The graph owns both filters: source and sink
  // are valid only as long as it lives.
  auto fail = [&](int ret) { Fail(inputFile + ": cannot set up the " + what + " filters: " + Reason(ret)); };
  ClearLibraryError();
  int ret = avfilter_graph_create_filter(&source, avfilter_get_by_name(sourceName), "in", arguments.c_str(), nullptr, graph);
  if (ret < 0) fail(ret);
  ret = avfilter_graph_create_filter(&sink, avfilter_get_by_name(sinkName), "out", nullptr, nullptr, graph);
  if (ret < 0) fail(ret);
  TFilterInOutPtr outputs(avfilter_inout_alloc());
  TFilterInOutPtr inputs(avfilter_inout_alloc());
  if (!outputs || !inputs) throw std::bad_alloc();
  // The names are seen from the chain's side: the source's open output feeds the chain's "in", and
  // the chain's "out" feeds the sink. They are av_strdup copies because avfilter_inout_free frees
  // them.
  outputs->name = av_strdup("in");
  inputs->name = av_strdup("out");
  if (!outputs->name || !inputs->name) throw std::bad_alloc();
  outputs->filter_ctx = source;
  outputs->pad_idx = 0;
  inputs->filter_ctx = sink;
  inputs->pad_idx = 0;
  // The parser replaces both list pointers with whatever it left unlinked, so ownership leaves the
  // handles here. The lists are freed before ret is checked, so a failure does not leak them.
  AVFilterInOut* rawInputs = inputs.release();
  AVFilterInOut* rawOutputs = outputs.release();
  ret = avfilter_graph_parse_ptr(graph, chain.c_str(), &rawInputs, &rawOutputs, nullptr);
  avfilter_inout_free(&rawInputs);
  avfilter_inout_free(&rawOutputs);
  if (ret < 0) fail(ret);
  ret = avfilter_graph_config(graph, nullptr);
  if (ret < 0) fail(ret);
}

void EndFilterInput(const std::string& inputFile, AVFilterContext* source) {
  // A null frame marks the end of the input. AVERROR_EOF is accepted because a graph that has
  // already finished has nothing left to end.
  int ret = av_buffersrc_add_frame(source, nullptr);
  if (ret < 0 && ret != AVERROR_EOF) Fail(inputFile + ": cannot filter: " + AvErrorText(ret));
}

TFramePtr NextFiltered(const std::string& inputFile, AVFilterContext* sink, const char* what) {
  TFramePtr filtered = MakeFrame();
  int ret = av_buffersink_get_frame(sink, filtered.get());
  // Both cases return null, so the caller must know from its own position whether to send more
  // frames or stop.
  if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return nullptr;
  if (ret < 0) Fail(inputFile + ": cannot filter the " + what + ": " + AvErrorText(ret));
  return filtered;
}
