#pragma once

// Owning handles for FFmpeg objects and the small helpers the transcoding core shares.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

// Closes a source opened by OpenMediaInput.
struct TInputCloser {
  void operator()(AVFormatContext* context) const;
};
using TInputPtr = std::unique_ptr<AVFormatContext, TInputCloser>;

// Closes the file (if still open) and frees the muxer context.
struct TOutputFreer {
  void operator()(AVFormatContext* context) const {
    if (context->pb && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
using TOutputPtr = std::unique_ptr<AVFormatContext, TOutputFreer>;

struct TCodecContextFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextFreer>;

struct TFrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using TFramePtr = std::unique_ptr<AVFrame, TFrameFreer>;

struct TPacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using TPacketPtr = std::unique_ptr<AVPacket, TPacketFreer>;

struct TFilterGraphFreer {
  void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
using TFilterGraphPtr = std::unique_ptr<AVFilterGraph, TFilterGraphFreer>;

struct TFilterInOutFreer {
  void operator()(AVFilterInOut* inOut) const { avfilter_inout_free(&inOut); }
};
using TFilterInOutPtr = std::unique_ptr<AVFilterInOut, TFilterInOutFreer>;

// An options dictionary handed to a library call, which takes the entries it knows and leaves
// the others in it.
class TDictionaryPtr {
 public:
  TDictionaryPtr() = default;
  TDictionaryPtr(TDictionaryPtr&& other) noexcept : FEntries(std::exchange(other.FEntries, nullptr)) {}
  TDictionaryPtr& operator=(TDictionaryPtr&&) = delete;
  ~TDictionaryPtr() { av_dict_free(&FEntries); }

  void Set(const std::string& key, const std::string& value) {
    if (av_dict_set(&FEntries, key.c_str(), value.c_str(), 0) < 0) throw std::bad_alloc();
  }
  AVDictionary* Get() const { return FEntries; }
  AVDictionary** Address() { return &FEntries; }

 private:
  AVDictionary* FEntries = nullptr;
};

struct TBsfFreer {
  void operator()(AVBSFContext* bsf) const { av_bsf_free(&bsf); }
};
using TBsfPtr = std::unique_ptr<AVBSFContext, TBsfFreer>;

// Thrown inside the core only; RunTranscode and ProbeFile turn it into a result value.
class TTranscodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

TFramePtr MakeFrame();
TPacketPtr MakePacket();

std::string AvErrorText(int code);

// The last error-level message a library component logged since ClearLibraryError,
// so a failure can say why ("picture size ... is not valid") and not just "Invalid argument".
void InstallLibraryLog();
void ClearLibraryError();
std::string LastLibraryError();

// "FILE: reason" for a failure of the library call that returned code.
std::string FileError(const std::string& path, int code);

// Opens and probes a media file by its content; throws with "FILE: reason" when it cannot.
// The URL that names path as a local file, whatever characters the name holds.
std::string LocalFileUrl(const std::string& path);

// The source opens nothing but its own file: a "video" that is a playlist or refers to other
// files (HLS, concat lists, references) cannot make the program read other files or network
// addresses. Throws when it tried to while being opened.
// Without withVideo the source's pictures are neither read nor decoded while it is probed (a
// conversion to sound alone).
TInputPtr OpenMediaInput(const std::string& path, bool withVideo = true);
// "FILE: reason" when the source opened by OpenMediaInput tried to open another file or
// address (a playlist read on demand tries while its packets are read); "" when it did not.
std::string RefusedOpening(const AVFormatContext* input, const std::string& path);
