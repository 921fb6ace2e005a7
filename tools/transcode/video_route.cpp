#include "video_route.h"

#include "encoder_choices.h"
#include "mpeg4_levels.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/cpu.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Phones write the display matrix into the MP4/MOV track; some codecs carry it in the pictures.
const int32_t* DisplayMatrix(AVStream* in, const AVFrame* first) {
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (data && size >= 9 * sizeof(int32_t)) return reinterpret_cast<const int32_t*>(data);
  const AVFrameSideData* side = first ? av_frame_get_side_data(first, AV_FRAME_DATA_DISPLAYMATRIX) : nullptr;
  if (side && side->size >= 9 * sizeof(int32_t)) return reinterpret_cast<const int32_t*>(side->data);
  return nullptr;
}

// The shapes the output's frame may take when the job fixes its size: DVD players know 4:3 and
// 16:9 only, and H.263's standard sizes have pixels of their own shape.
TFrameShapes FrameShapes(const TTranscodeJob& job, AVCodecID codec) {
  if (job.Video.Width <= 0 || job.Video.Height <= 0) return TFrameShapes::Free;
  if (job.Container == "dvd") return TFrameShapes::Dvd;
  if (codec == AV_CODEC_ID_H263) return TFrameShapes::H263;
  return TFrameShapes::Free;
}

bool FullRange(AVPixelFormat format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

bool IsRgb(int format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  return descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_RGB);
}

// The tone mapping of an HDR picture to SDR BT.709 in linear light (Hable's curve), as FFmpeg's
// own documentation does it.
constexpr const char* ToneMapFilters =
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable,"
    "zscale=t=bt709:m=bt709:r=tv,format=yuv420p,";

}  // namespace

TVideoRoute::TVideoRoute(const TStageContext& context, AVStream* in, const AVFrame* first)
    : TEncodingRoute(context, in, "video"), FStart(context.Start), FFirstVideo(first) {
  SetUp(in);
}

void TVideoRoute::SetUp(AVStream* in) {
  const TVideoSettings& settings = FJob.Video;
  const AVCodec* codec = FindEncoder(settings.Encoder, FOutput->oformat->video_codec, AVMEDIA_TYPE_VIDEO, FJob.OutputFile);
  CheckContainerTakes(FOutput->oformat, codec->id, FJob.OutputFile);
  StartOffset = av_rescale_q(FStart, AV_TIME_BASE_Q, in->time_base);
  Deinterlace = settings.Deinterlace;
  ChooseSize(in, codec);
  AVRational rate = settings.FrameRate.Valid() ? AVRational{settings.FrameRate.Num, settings.FrameRate.Den}
                                               : av_guess_frame_rate(FInput, in, nullptr);
  Rate = EncoderFrameRate(rate, in->avg_frame_rate, codec);
  ChooseRate(in);
  PixelFormat = EncoderPixelFormat(codec->pix_fmts);
  ChooseColour(in);
  TDictionaryPtr options = EncoderOptions();
  AddOutputStream(OpenEncoder(codec, options, settings.GlobalHeader), VideoQueueFrames);
}

// The first decoded picture's size, not the header's, which damage may have changed; turned
// upright, and fitted into the frame the job asks for.
void TVideoRoute::ChooseSize(AVStream* in, const AVCodec* codec) {
  const TVideoSettings& settings = FJob.Video;
  const AVFrame* first = FFirstVideo;
  int sourceWidth = first ? first->width : in->codecpar->width;
  int sourceHeight = first ? first->height : in->codecpar->height;
  if (sourceWidth <= 0 || sourceHeight <= 0)
    Fail(FJob.InputFile + ": the video is damaged: its picture size is unknown");
  Turn = TurnForDisplayMatrix(DisplayMatrix(in, first));
  AVRational sourceSar = av_guess_sample_aspect_ratio(FInput, in, const_cast<AVFrame*>(first));
  if (Turn.Transpose) {
    std::swap(sourceWidth, sourceHeight);
    if (sourceSar.num > 0 && sourceSar.den > 0) sourceSar = {sourceSar.den, sourceSar.num};
  }
  Layout = PlanLayout(sourceWidth, sourceHeight, sourceSar, settings.Width, settings.Height, FrameShapes(FJob, codec->id));
  Width = Layout.Width;
  Height = Layout.Height;
  Sar = Layout.Sar;
  const TPictureSize largest = LargestPicture(codec->id);
  if (largest.Width > 0 && (Width > largest.Width || Height > largest.Height)) {
    Fail(FJob.InputFile + ": the video's pictures are " + std::to_string(Width) + "x" + std::to_string(Height) +
         ", larger than the " + std::to_string(largest.Width) + "x" + std::to_string(largest.Height) + " " +
         avcodec_get_name(codec->id) + " video can hold");
  }
  const int fieldOrder = in->codecpar->field_order;
  if (first && first->interlaced_frame)
    Interlace = TInterlace::Flagged;
  else if (fieldOrder != AV_FIELD_UNKNOWN && fieldOrder != AV_FIELD_PROGRESSIVE)
    Interlace = TInterlace::Every;
}

// The colour the source's tags (its first picture's, else its stream's) describe, and what the
// output is written in: HDR is tone-mapped, the matrix follows the output's size.
void TVideoRoute::ChooseColour(AVStream* in) {
  const AVFrame* first = FFirstVideo;
  const AVCodecParameters* par = in->codecpar;
  TPictureColour tagged;
  tagged.Primaries = first && first->color_primaries != AVCOL_PRI_UNSPECIFIED ? first->color_primaries : par->color_primaries;
  tagged.Transfer = first && first->color_trc != AVCOL_TRC_UNSPECIFIED ? first->color_trc : par->color_trc;
  tagged.Matrix = first && first->colorspace != AVCOL_SPC_UNSPECIFIED ? first->colorspace : par->color_space;
  tagged.Range = first && first->color_range != AVCOL_RANGE_UNSPECIFIED ? first->color_range : par->color_range;
  SourceTags = SourceColour(tagged, first ? first->width : par->width, first ? first->height : par->height);
  OutputTags = OutputColour(SourceTags, Width, Height, FullRange(PixelFormat));
  ToneMap = IsHdrTransfer(SourceTags.Transfer);
  if (ToneMap && (!avfilter_get_by_name("zscale") || !avfilter_get_by_name("tonemap")))
    Fail(FJob.InputFile + ": the video is HDR, and this libavfilter lacks zscale or tonemap to show it in SDR");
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
  // Containers that give no stream's bitrate (Matroska) still give the file's, sound included.
  int64_t bitRate = in->codecpar->bit_rate > 0 ? in->codecpar->bit_rate : FInput->bit_rate;
  double bitsPerPixel = bitRate > 0 && sourcePixelRate > 0 ? static_cast<double>(bitRate) / sourcePixelRate : 0;
  Decoder = OpenDecoder(FJob.InputFile, in,
                        DecoderThreadCount(sourcePixelRate, outputPixelRate, bitsPerPixel, av_cpu_count()));
}

void TVideoRoute::SetUpEncoder(AVCodecContext* encoder) {
  const TVideoSettings& settings = FJob.Video;
  encoder->width = Width;
  encoder->height = Height;
  encoder->sample_aspect_ratio = Sar;
  encoder->pix_fmt = PixelFormat;
  encoder->framerate = Rate;
  encoder->time_base = av_inv_q(Rate);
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
    encoder->gop_size = std::max(1, static_cast<int>(std::lround(settings.GopSeconds * av_q2d(Rate))));
  if (settings.MaxBFrames >= 0) encoder->max_b_frames = settings.MaxBFrames;
  if (settings.FirstPass) encoder->flags |= AV_CODEC_FLAG_PASS1;
  if (uint32_t tag = FourCC(settings.CodecTag)) encoder->codec_tag = tag;
  // Written into the stream's headers or the container's where either has a place for it.
  encoder->color_primaries = OutputTags.Primaries;
  encoder->color_trc = OutputTags.Transfer;
  encoder->colorspace = OutputTags.Matrix;
  encoder->color_range = OutputTags.Range;
  // Encoders that thread their own way (x264's frame threads, libvpx's rows and tiles) overlap
  // their work well and are the bulk of the job: they get every core, as FFmpeg gives them.
  const bool ownThreads = encoder->codec->capabilities & AV_CODEC_CAP_OTHER_THREADS;
  encoder->thread_count = ownThreads ? 0 : VideoEncoderThreadCount(av_cpu_count());
  encoder->thread_type = FF_THREAD_SLICE | FF_THREAD_FRAME;
  // libavcodec's default bitrate would otherwise cap the quality (libvpx) or be ignored.
  if (settings.ConstantQuality >= 0) encoder->bit_rate = 0;
  SetMpeg4ProfileLevel(encoder);
}

// The encoder's own options: the constant quality, and those the job names.
TDictionaryPtr TVideoRoute::EncoderOptions() const {
  const TVideoSettings& settings = FJob.Video;
  TDictionaryPtr options;
  if (settings.ConstantQuality >= 0) {
    char quality[32] = {};
    std::to_chars(quality, quality + sizeof quality - 1, settings.ConstantQuality);  // never the locale's comma
    options.Set("crf", quality);
  }
  for (const auto& [key, value] : settings.EncoderOptions) options.Set(key, value);
  return options;
}

void TVideoRoute::DescribeStream(AVStream* out) {
  out->codecpar->codec_tag = FourCC(FJob.Video.CodecTag);
  out->avg_frame_rate = Rate;
  out->sample_aspect_ratio = Sar;
}

void TVideoRoute::Finish(AVFrame* frame, double audioClock) {
  Decode(nullptr, frame, audioClock);
  if (Graph) {
    KeepOnePicture();
    EndVideoInput();
    PullFiltered();
  }
  Worker->Finish();
}

double TVideoRoute::Clock() const {
  if (Timeline.EndPts() == AV_NOPTS_VALUE) return -1;
  return Timeline.EndPts() * av_q2d(Timeline.TimeBase());
}

// The last frame lasts its whole duration, so the frame-rate filter fills up to its end
// rather than stopping at its start.
void TVideoRoute::EndVideoInput() {
  int ret = EndPts != AV_NOPTS_VALUE ? av_buffersrc_close(Source, EndPts, AV_BUFFERSRC_FLAG_PUSH)
                                     : av_buffersrc_add_frame(Source, nullptr);
  if (ret < 0 && ret != AVERROR_EOF) Fail(FJob.InputFile + ": cannot filter: " + AvErrorText(ret));
}

// A source that yields a single picture shorter than one output frame (the rest of it damaged
// or cut off) would leave the rate filter nothing to put out: that picture lasts one whole
// output frame at least.
void TVideoRoute::KeepOnePicture() {
  if (LastPushedPts != AV_NOPTS_VALUE || EndPts == AV_NOPTS_VALUE) return;
  EndPts = std::max(EndPts, GraphStartPts + av_rescale_q(1, av_inv_q(Rate), Timeline.TimeBase()) + 1);
}

void TVideoRoute::Decode(AVPacket* packet, AVFrame* frame, double audioClock) {
  FAudioClock = audioClock;
  std::vector<TFramePtr> placed;
  DecodePacket(Decoder.get(), packet, frame, [&](AVFrame* decodedFrame) {
    DecodedFrames++;
    int64_t time = FrameTime(decodedFrame, StartOffset);
    TFramePtr decoded = MakeFrame();
    av_frame_move_ref(decoded.get(), decodedFrame);
    Timeline.Place(std::move(decoded), time, AudioClock(), placed);
    FilterVideo(placed);
  });
  if (!packet) {
    Timeline.Flush(AudioClock(), placed);
    FilterVideo(placed);
  }
}

// Sends placed pictures through the chain, rebuilt whenever their size or format changes.
void TVideoRoute::FilterVideo(std::vector<TFramePtr>& placed) {
  for (TFramePtr& frame : placed) {
    if (!Graph || frame->width != GraphWidth || frame->height != GraphHeight ||
        frame->format != GraphFormat || av_cmp_q(frame->sample_aspect_ratio, GraphSar) != 0) {
      if (Graph) {
        EndPts = frame->pts;  // the old chain's last picture lasts until this one
        EndVideoInput();
        PullFiltered();
      }
      BuildVideoGraph(frame.get());
      GraphStartPts = frame->pts;
    }
    int ret = av_buffersrc_add_frame(Source, frame.get());
    if (ret < 0) Fail(FJob.InputFile + ": cannot filter the video: " + AvErrorText(ret));
    PullFiltered();
  }
  placed.clear();
  EndPts = Timeline.EndPts();
}

bool TVideoRoute::HandFiltered(TFramePtr filtered) {
  // A chain rebuilt for a new picture size may begin on the slot the old one ended with.
  if (LastPushedPts != AV_NOPTS_VALUE && filtered->pts <= LastPushedPts) return true;
  LastPushedPts = filtered->pts;
  if (NarrowRange) filtered = RangeConverter.Convert(filtered.get());
  // The source's picture types are no orders for the encoder.
  filtered->pict_type = AV_PICTURE_TYPE_NONE;
  return Worker->Push(std::move(filtered));
}

void TVideoRoute::BuildVideoGraph(const AVFrame* frame) {
  Graph.reset(avfilter_graph_alloc());
  if (!Graph) throw std::bad_alloc();
  Graph->scale_sws_opts = av_strdup("flags=bicubic");
  if (!Graph->scale_sws_opts) throw std::bad_alloc();
  AVRational sar = frame->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = {0, 1};
  std::string arguments = "video_size=" + std::to_string(frame->width) + "x" + std::to_string(frame->height) +
                          ":pix_fmt=" + std::to_string(frame->format) + ":time_base=" + RateArgument(Timeline.TimeBase()) +
                          ":pixel_aspect=" + RateArgument(sar.num ? sar : AVRational{1, 1});
  std::string chain = PictureFilters(frame);
  std::string scale = ScaleFilters(frame);
  std::string fps = "fps=fps=" + RateArgument(Rate) + FirstFrameOption() + ",";
  // Scale only the frames that are kept when the rate drops, and duplicates only once
  // scaled when it rises.
  AVRational sourceRate = av_guess_frame_rate(FInput, In, nullptr);
  bool dropping = sourceRate.num > 0 && sourceRate.den > 0 && av_cmp_q(Rate, sourceRate) < 0;
  chain += dropping ? fps + scale : scale + fps;
  chain += std::string("format=pix_fmts=") + av_get_pix_fmt_name(NarrowRange ? AV_PIX_FMT_YUVJ420P : PixelFormat);
  ConfigureGraph(FJob.InputFile, Graph.get(), "buffer", arguments, "buffersink", chain, Source, Sink, "video");
  GraphWidth = frame->width;
  GraphHeight = frame->height;
  GraphFormat = frame->format;
  GraphSar = frame->sample_aspect_ratio;
}

// Before scaling: deinterlacing, tone mapping, the turn upright and the crop to even sides.
std::string TVideoRoute::PictureFilters(const AVFrame* frame) const {
  std::string chain;
  if (Deinterlace)
    chain += "yadif,";
  else if (Interlace != TInterlace::None)
    chain += Interlace == TInterlace::Flagged ? "bwdif=deint=interlaced," : "bwdif,";
  if (ToneMap) chain += ToneMapFilters;
  chain += TurnFilters(Turn);
  const int uprightWidth = Turn.Transpose ? frame->height : frame->width;
  const int uprightHeight = Turn.Transpose ? frame->width : frame->height;
  if (Layout.Crops(uprightWidth, uprightHeight)) chain += "crop=w=trunc(iw/2)*2:h=trunc(ih/2)*2:x=0:y=0,";
  return chain;
}

// The scaling to the picture's size and matrix, the black bars around it, the pixels' shape.
// Full-range pictures that need nothing else are handed over as they are (see NarrowRange).
std::string TVideoRoute::ScaleFilters(const AVFrame* frame) {
  const AVColorSpace inMatrix = ToneMap ? AVCOL_SPC_BT709 : SourceTags.Matrix;
  const char* inName = IsRgb(frame->format) ? nullptr : ScalerMatrixName(inMatrix);
  const char* outName = ScalerMatrixName(OutputTags.Matrix);
  std::string matrix;
  if (outName && (!inName || std::strcmp(inName, outName) != 0))
    matrix = std::string(inName ? ":in_color_matrix=" + std::string(inName) : "") + ":out_color_matrix=" + outName;
  NarrowRange = frame->format == AV_PIX_FMT_YUVJ420P && PixelFormat == AV_PIX_FMT_YUV420P && frame->width == Width &&
                frame->height == Height && Turn.None() && !Layout.Boxed() && !ToneMap && matrix.empty();
  std::string scale;
  if (!NarrowRange) {
    scale = "scale=w=" + std::to_string(Layout.PictureWidth) + ":h=" + std::to_string(Layout.PictureHeight) + matrix + ",";
    int width = Turn.Transpose ? frame->height : frame->width;
    int height = Turn.Transpose ? frame->width : frame->height;
    if (Layout.Crops(width, height)) {
      width &= ~1;
      height &= ~1;
    }
    TryScaling(width, height, ToneMap ? AV_PIX_FMT_YUV420P : static_cast<AVPixelFormat>(frame->format));
  }
  if (Layout.Boxed()) {
    scale += "pad=w=" + std::to_string(Width) + ":h=" + std::to_string(Height) + ":x=" + std::to_string(Layout.PictureX) +
             ":y=" + std::to_string(Layout.PictureY) + ":color=black,";
  }
  return scale + "setsar=sar=" + RateArgument(Sar) + ":max=255,";
}

// libswscale 6 leaks the slice context of a threaded scaler whose set-up fails (a frame too
// large or too thin to scale); the same scaling tried on one thread fails without a leak, so
// the graph's threaded scaler is only ever set up for a scaling that can be done. Frames that
// could not fill the whole frame (a damaged 16384x1) are refused even where the picture would
// be boxed into a sliver of it.
void TVideoRoute::TryScaling(int width, int height, AVPixelFormat format) {
  for (const auto& [toWidth, toHeight] : {std::pair{Width, Height}, std::pair{Layout.PictureWidth, Layout.PictureHeight}}) {
    SwsContext* trial = sws_getContext(width, height, format, toWidth, toHeight, PixelFormat, SWS_BICUBIC, nullptr,
                                       nullptr, nullptr);
    if (!trial) {
      Fail(FJob.InputFile + ": cannot scale the video's " + std::to_string(width) + "x" + std::to_string(height) +
           " frames to " + std::to_string(Width) + "x" + std::to_string(Height));
    }
    sws_freeContext(trial);
  }
}

void TVideoRoute::PlanStart() {
  AVCodecContext* encoder = Worker->Encoder();
  // FFmpeg's decoders give the pictures of a stream that may hold B-frames one frame late when
  // the container stores no presentation times (each picture is timed by the packet that
  // completes it), so in AVI the sound is led in by one frame and every source picture is kept;
  // sound copied as it is cannot be, and the output starts one frame into the source instead.
  bool reorders = encoder->max_b_frames > 0 || encoder->has_b_frames > 0;
  AVRational frame = av_inv_q(Rate);
  Worker->UseStamper(TPacketStamper(TPacketStamper::KindFor(encoder), reorders ? frame : AVRational{0, 1}));
  if (!StoresStartTimes(FOutput->oformat)) {
    const bool copiedSound = FJob.Audio.Mode == TStreamMode::Copy;
    AlignedStart = reorders && copiedSound ? av_q2d(frame) : 0;
    FPictureDelay = reorders && !copiedSound ? av_q2d(frame) : 0;
  }
}

// The rate filter's start for the first chain: from there it repeats the first picture or
// drops earlier ones. A chain built again mid-stream goes on from its first frame.
std::string TVideoRoute::FirstFrameOption() {
  if (AlignedStart < 0) return {};
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, AlignedStart);
  AlignedStart = -1;
  if (ec != std::errc()) return {};
  return ":start_time=" + std::string(text, end);
}
