#include "transcode.h"

// The orchestrator: opens the source and the output, picks the streams and the route each takes
// (video_route, audio_route, copy_route), reads the source once and hands every packet to its
// route, then completes the output (muxer). The stages live in files of their own.

#include "audio_route.h"
#include "av_support.h"
#include "copy_route.h"
#include "media_length.h"
#include "muxer.h"
#include "codecs_and_filters.h"
#include "temporary_output.h"
#include "video_route.h"

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

namespace {

class TTranscoder {
 public:
  explicit TTranscoder(const TTranscodeJob& job) : FJob(job), FPart(job.OutputFile) {}
  // However the conversion ends, the encoding threads are stopped before anything they use goes.
  ~TTranscoder() { FEncoders.Stop(); }

  void Run() {
    FInput = OpenMediaInput(FJob.InputFile, FJob.Video.Mode != TStreamMode::None);
    if (!FJob.Overwrite && ::access(FJob.OutputFile.c_str(), F_OK) == 0)
      Fail("File '" + FJob.OutputFile + "' already exists. Not overwriting - exiting");

    const AVOutputFormat* format = av_guess_format(FJob.Container.c_str(), nullptr, nullptr);
    if (!format) Fail(FJob.OutputFile + ": unknown container '" + FJob.Container + "'");
    AVFormatContext* rawOutput = nullptr;
    int ret = avformat_alloc_output_context2(&rawOutput, format, nullptr, FJob.OutputFile.c_str());
    if (ret < 0) Fail(FJob.OutputFile + ": " + AvErrorText(ret));
    FOutput.reset(rawOutput);
    const int64_t length = MediaLength(FJob.InputFile, FInput.get());
    double inputDuration = length > 0 ? static_cast<double>(length) / AV_TIME_BASE : 0;
    FMuxer = std::make_unique<TMuxer>(FOutput.get(), FJob, inputDuration);
    FStart = FInput->start_time != AV_NOPTS_VALUE ? FInput->start_time : 0;

    SelectStreams();
    StartOutputFile(FOutput.get(), FPart, FJob);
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
    // Streams the output does not take are not read at all (the demuxer skips their data): the
    // pictures of a source converted to MP3, a second sound track.
    for (unsigned i = 0; i < FInput->nb_streams; ++i)
      if (static_cast<int>(i) != videoIndex && static_cast<int>(i) != audioIndex) FInput->streams[i]->discard = AVDISCARD_ALL;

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

    SetUpRoutes(videoIndex, audioIndex);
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

  // Why no stream of a kind can be converted, in words about the source. An attached picture
  // (a song's cover) is no video: a file with sound besides it has sound only.
  std::string NoStreamReason(AVMediaType type) const {
    const char* what = type == AVMEDIA_TYPE_VIDEO ? "video" : "audio";
    bool sound = false;
    for (unsigned i = 0; i < FInput->nb_streams; ++i) {
      const AVStream* stream = FInput->streams[i];
      const AVCodecParameters* par = stream->codecpar;
      sound = sound || par->codec_type == AVMEDIA_TYPE_AUDIO;
      if (par->codec_type != type || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
      if (par->codec_id == AV_CODEC_ID_NONE) return std::string("the ") + what + " is damaged: its format cannot be recognised";
      return std::string("the ") + what + " cannot be decoded: " + avcodec_get_name(par->codec_id) +
             " is not a format this program reads, or its header is damaged";
    }
    if (type == AVMEDIA_TYPE_VIDEO && sound) return SoundOnlyReason;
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
        FailOnReadError();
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
    bool found = false;
    DecodePacket(decoder, packet, frame, [&](AVFrame* decoded) {
      found = UsableFrame(decoded, decoder->codec_type);
      if (!found) av_frame_unref(decoded);
      return !found;  // a usable frame stays in frame
    });
    return found;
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

  // Reading that ended in an error of the system (a failing disk, a removed stick) is no end of
  // the source: the job fails with the system's reason. Damaged data ends in a demuxer's own
  // error, which leaves the file's reader without one, and keeps what was read. Nor is a
  // playlist's refused part an end.
  void FailOnReadError() const {
    if (std::string refused = RefusedOpening(FInput.get(), FJob.InputFile); !refused.empty()) Fail(refused);
    const AVIOContext* reader = FInput->pb;
    if (reader && reader->error < 0 && reader->error != AVERROR_EOF)
      Fail(FJob.InputFile + ": " + AvErrorText(reader->error));
  }

  void SetUpRoutes(int videoIndex, int audioIndex) {
    TStageContext context{FJob, FInput.get(), FOutput.get(), FMuxer.get(), FEncoders, FStart};
    if (videoIndex >= 0) {
      AVStream* in = FInput->streams[videoIndex];
      if (FJob.Video.Mode == TStreamMode::Copy)
        FRoutes.push_back(std::make_unique<TCopyRoute>(context, in, true));
      else {
        auto video = std::make_unique<TVideoRoute>(context, in, FFirstVideo.get());
        context.PictureDelay = video->PictureDelay();
        FRoutes.push_back(std::move(video));
      }
    }
    if (audioIndex >= 0) {
      AVStream* in = FInput->streams[audioIndex];
      if (FJob.Audio.Mode == TStreamMode::Copy)
        FRoutes.push_back(std::make_unique<TCopyRoute>(context, in, false));
      else
        FRoutes.push_back(std::make_unique<TAudioRoute>(context, in, FFirstAudio.get()));
    }
  }

  // The clock of the stream of the other kind than route's: what a gap in one is laid against.
  double ClockBeside(const TRoute& route) const {
    for (const auto& other : FRoutes)
      if (other->IsVideo() != route.IsVideo()) return other->Clock();
    return -1;
  }

  void Convert() {
    FEncoders.StartAll();
    TPacketPtr packet = MakePacket();
    TFramePtr frame = MakeFrame();
    while (!FMuxer->Failed()) {
      int ret = ReadPacket(packet.get());
      if (ret == AVERROR(EAGAIN)) continue;
      if (ret < 0) {
        FailOnReadError();
        FReadEndedOnDamage = ret != AVERROR_EOF;
        break;  // end of file, or a damaged tail: keep what was read
      }
      int index = packet->stream_index;
      for (const auto& route : FRoutes)
        if (packet->size > 0 && index == route->InputIndex()) route->Take(packet.get(), frame.get(), ClockBeside(*route));
      av_packet_unref(packet.get());
    }
    if (FMuxer->Failed()) Fail(FMuxer->Error());
    // Drain decoders, filter chains, bitstream filters and encoders.
    for (const auto& route : FRoutes) route->Finish(frame.get(), ClockBeside(*route));
    if (FMuxer->Failed()) Fail(FMuxer->Error());
  }

  void Finish() {
    if (FMuxer->TotalPackets() == 0)
      Fail(FJob.InputFile + ": the file is damaged: none of its pictures or sound could be decoded");
    for (const auto& route : FRoutes)
      if (route->IsVideo() && FMuxer->Packets(route->Slot()) == 0)
        Fail(FJob.InputFile + ": the video is damaged: none of its pictures could be decoded");
    CompleteOutputFile(FOutput.get(), FPart, *FMuxer, FJob);
  }

 public:
  // After Run: whether the output holds only the readable part of a damaged source. A source
  // that declares its length is judged by it: a shortfall of a tenth, and of a second at least,
  // is no rounding of the last frame. One that declares none, by how reading ended.
  void NoteDamageSkipped(TTranscodeResult& result) {
    result.ConvertedSeconds = FMuxer->EndSeconds();
    result.SourceSeconds = DeclaredSeconds();
    const double shortfall = result.SourceSeconds - result.ConvertedSeconds;
    result.DamageSkipped = result.SourceSeconds > 0
                               ? shortfall >= std::max(MinimumShortfallSeconds, result.SourceSeconds / 10)
                               : FReadEndedOnDamage;
  }

 private:
  static constexpr double MinimumShortfallSeconds = 1.0;

  // How long the source's header says the converted streams are: each one's own length (an
  // MP4's track, an AVI's stream header, the video's frame count at its frame rate), else the
  // container's. A cut-off AVI is measured by what is left of it, but its stream header still
  // counts every frame; a clip whose sound ends before its picture is whole on the MP3 route. A
  // length FFmpeg only estimates (from the timestamps' span or the bitrate) is none: such a
  // source is judged by how reading ended. A frame rate outside what cameras and screens record
  // (a damaged header) tells no length.
  double DeclaredSeconds() const {
    if (FInput->duration_estimation_method != AVFMT_DURATION_FROM_STREAM) return 0;
    double seconds = 0;
    for (const auto& route : FRoutes) {
      const AVStream* in = FInput->streams[route->InputIndex()];
      if (in->duration > 0 && in->duration != AV_NOPTS_VALUE) seconds = std::max(seconds, in->duration * av_q2d(in->time_base));
      const double rate = av_q2d(in->avg_frame_rate.num > 0 ? in->avg_frame_rate : in->r_frame_rate);
      if (route->IsVideo() && in->nb_frames > 0 && rate >= 1 && rate <= 300) seconds = std::max(seconds, in->nb_frames / rate);
    }
    if (seconds <= 0 && FInput->duration > 0) seconds = static_cast<double>(FInput->duration) / AV_TIME_BASE;
    return seconds;
  }


  const TTranscodeJob& FJob;
  TTemporaryOutput FPart;  // declared before the output so the file is closed before it is removed
  TInputPtr FInput;
  TOutputPtr FOutput;
  std::unique_ptr<TMuxer> FMuxer;
  TEncoderThreads FEncoders;  // after the muxer and the output, which the threads write to
  int64_t FStart = 0;
  std::vector<std::unique_ptr<TRoute>> FRoutes;  // the video's first
  // What FindFirstFrames learnt; FPrimed holds the packets it read, FReadEnd how reading ended.
  TFramePtr FFirstVideo;
  TFramePtr FFirstAudio;
  bool FFirstFramesComplete = true;  // false: it gave up at its bound before the file's end
  std::deque<TPacketPtr> FPrimed;
  int FReadEnd = 0;
  bool FReadEndedOnDamage = false;  // reading stopped at a demuxer's error, not at the file's end
  std::string FDecoderProblem;
};

}  // namespace

TTranscodeResult RunTranscode(const TTranscodeJob& job) {
  TTranscodeResult result;
  InstallLibraryLog();
  try {
    TTranscoder transcoder(job);
    transcoder.Run();
    transcoder.NoteDamageSkipped(result);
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
