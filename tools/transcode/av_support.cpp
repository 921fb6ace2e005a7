#include "av_support.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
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

namespace {

using TOpenFunction = int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);

// What a source may open: its own file and nothing else. Kept in the source's context.
struct TSourceGuard {
  std::string Url;
  TOpenFunction LibraryOpen = nullptr;
  std::string Refused;  // the first other file or address it tried to open
};

// Every file a demuxer opens goes through here, its own nested demuxers' (which inherit the
// function but not the guard) included.
int OpenOnlyTheSource(AVFormatContext* context, AVIOContext** reader, const char* url, int flags,
                      AVDictionary** options) {
  auto* guard = static_cast<TSourceGuard*>(context->opaque);
  if (guard && url && guard->Url == url) return guard->LibraryOpen(context, reader, url, flags, options);
  if (guard && guard->Refused.empty()) guard->Refused = url ? url : "";
  return AVERROR(EPERM);
}

}  // namespace

void TInputCloser::operator()(AVFormatContext* context) const {
  auto* guard = static_cast<TSourceGuard*>(context->opaque);
  avformat_close_input(&context);
  delete guard;
}

namespace {

std::string RefusalText(const TSourceGuard* guard, const std::string& path) {
  if (!guard || guard->Refused.empty()) return {};
  return path + ": the file names another file or address to read (" + guard->Refused +
         "): a playlist or a reference, not a video; only the file itself is read";
}

}  // namespace

std::string RefusedOpening(const AVFormatContext* input, const std::string& path) {
  return RefusalText(static_cast<const TSourceGuard*>(input->opaque), path);
}

namespace {

// The concat demuxer opens the files its list names on its own, past the guard: a list is
// refused here, by the format the source's content (and name) gives, before anything it names is
// opened. The format is found again as the source is opened, which also rates how sure it is.
void RefuseFileLists(const std::string& url, const std::string& path) {
  AVIOContext* reader = nullptr;
  TDictionaryPtr options;
  options.Set("protocol_whitelist", "file");
  int ret = avio_open2(&reader, url.c_str(), AVIO_FLAG_READ, nullptr, options.Address());
  if (ret < 0) throw TTranscodeError(FileError(path, ret));
  const AVInputFormat* format = nullptr;
  ret = av_probe_input_buffer2(reader, &format, url.c_str(), nullptr, 0, 0);
  avio_closep(&reader);
  if (ret < 0) throw TTranscodeError(FileError(path, ret));
  if (std::strcmp(format->name, "concat") == 0)
    throw TTranscodeError(path + ": the file is a list of other files to read (" + format->long_name +
                          "), not a video; only the file itself is read");
}

}  // namespace

TInputPtr OpenMediaInput(const std::string& path, bool withVideo) {
  auto guard = std::make_unique<TSourceGuard>();
  // A name is always a local file: "clip:1.avi" is not a protocol named "clip".
  guard->Url = LocalFileUrl(path);
  RefuseFileLists(guard->Url, path);
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) throw std::bad_alloc();
  guard->LibraryOpen = raw->io_open;
  raw->io_open = OpenOnlyTheSource;
  raw->opaque = guard.get();
  TDictionaryPtr options;
  options.Set("protocol_whitelist", "file");
  int ret = avformat_open_input(&raw, guard->Url.c_str(), nullptr, options.Address());  // frees raw on failure
  if (ret < 0) {
    const std::string refused = RefusalText(guard.get(), path);
    throw TTranscodeError(refused.empty() ? FileError(path, ret) : refused);
  }
  guard.release();  // the context owns it now
  TInputPtr input(raw);
  if (std::string refused = RefusedOpening(input.get(), path); !refused.empty()) throw TTranscodeError(refused);
  if (!withVideo)
    for (unsigned i = 0; i < input->nb_streams; ++i)
      if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) input->streams[i]->discard = AVDISCARD_ALL;
  // A damaged file may leave some streams undescribed; what can be read is still read, as
  // long as there are streams at all.
  ret = avformat_find_stream_info(input.get(), nullptr);
  if (std::string refused = RefusedOpening(input.get(), path); !refused.empty()) throw TTranscodeError(refused);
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
