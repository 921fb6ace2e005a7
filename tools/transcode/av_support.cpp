#include "av_support.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

TFramePtr MakeFrame() {
  TFramePtr frame(av_frame_alloc());
  if (!frame) throw std::bad_alloc();
  return frame;
}

TPacketPtr MakePacket() {
  TPacketPtr packet(av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  return packet;
}

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

namespace {

std::mutex LogMutex;
std::string LastError;

void LogCallback(void* object, int level, const char* format, va_list arguments) {
  if (level <= AV_LOG_ERROR) {
    va_list copy;
    va_copy(copy, arguments);
    char line[512];
    std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    for (char& c : text)
      if (c == '\n' || c == '\r') c = ' ';  // one line, whatever the library wrote
    if (!text.empty()) {
      std::lock_guard lock(LogMutex);
      LastError = text;
    }
  }
  av_log_default_callback(object, level, format, arguments);
}

}  // namespace

void InstallLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(LogCallback); });
}

void ClearLibraryError() {
  std::lock_guard lock(LogMutex);
  LastError.clear();
}

std::string LastLibraryError() {
  std::lock_guard lock(LogMutex);
  return LastError;
}

std::string FileError(const std::string& path, int code) {
  if (code == AVERROR_INVALIDDATA) return path + ": Unknown format: not a video file, or too damaged to be recognised";
  return path + ": " + AvErrorText(code);
}

std::string LocalFileUrl(const std::string& path) { return "file:" + path; }

TInputPtr OpenMediaInput(const std::string& path) {
  AVFormatContext* raw = nullptr;
  // A name is always a local file: "clip:1.avi" is not a protocol named "clip".
  int ret = avformat_open_input(&raw, LocalFileUrl(path).c_str(), nullptr, nullptr);
  if (ret < 0) throw TTranscodeError(FileError(path, ret));
  TInputPtr input(raw);
  // A damaged file may leave some streams undescribed; what can be read is still read, as
  // long as there are streams at all.
  ret = avformat_find_stream_info(input.get(), nullptr);
  if (ret < 0 && input->nb_streams == 0) throw TTranscodeError(FileError(path, ret));
  bool anyMedia = false;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecParameters* par = input->streams[i]->codecpar;
    if ((par->codec_type == AVMEDIA_TYPE_VIDEO || par->codec_type == AVMEDIA_TYPE_AUDIO) &&
        par->codec_id != AV_CODEC_ID_NONE)
      anyMedia = true;
  }
  // Random bytes are sometimes taken for a raw stream with nothing recognisable in it.
  if (!anyMedia) throw TTranscodeError(FileError(path, AVERROR_INVALIDDATA));
  return input;
}
