#include "muxer.h"

#include "codecs_and_filters.h"
#include "program_stream_packs.h"

#include <cstring>

void StartOutputFile(AVFormatContext* output, TTemporaryOutput& part, const TTranscodeJob& job) {
  if (!(output->oformat->flags & AVFMT_NOFILE)) {
    const std::string reason = part.Create();
    if (!reason.empty()) Fail(job.OutputFile + ": " + reason);
    const std::string url = LocalFileUrl(part.WritePath());
    int ret = avio_open(&output->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (ret < 0) Fail(FileError(job.OutputFile, ret));
    // A muxer that reads its own file back (MP4's index moved to the front) opens it by this
    // name: it must be the file being written, not the name it gets when it is complete.
    char* written = av_strdup(url.c_str());
    if (!written) throw std::bad_alloc();
    av_free(output->url);
    output->url = written;
  }
  if (job.PacketSize > 0) output->packet_size = static_cast<unsigned>(job.PacketSize);
  // AVI stores no timestamps: shifting them off a B-frame stream's negative start only moved
  // the sound's from its first packet, and the muxer filled that step with empty chunks that
  // players count as sound (two MP3 frames).
  if (std::strcmp(output->oformat->name, "avi") == 0) output->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
  TDictionaryPtr options;
  for (const auto& [key, value] : job.MuxerOptions) options.Set(key, value);
  TPackHeaderSpacing packs(output, options.Address());
  ClearLibraryError();
  int ret = avformat_write_header(output, options.Address());
  if (ret < 0) Fail(job.OutputFile + ": cannot write the header: " + Reason(ret));
}

void CompleteOutputFile(AVFormatContext* output, TTemporaryOutput& part, TMuxer& muxer, const TTranscodeJob& job) {
  ClearLibraryError();
  int ret = av_write_trailer(output);
  if (ret < 0) Fail(job.OutputFile + ": " + Reason(ret));
  muxer.ReportFinal();
  if (output->pb) {
    // A full disk shows up here at the latest.
    avio_flush(output->pb);
    ret = output->pb->error;
    int closed = avio_closep(&output->pb);
    if (ret >= 0) ret = closed;
    if (ret < 0) Fail(job.OutputFile + ": " + AvErrorText(ret));
  }
  if (std::strcmp(output->oformat->name, "dvd") == 0) {
    const std::string problem = DeclareDvdSoundBuffer(part.WritePath(), static_cast<int>(output->packet_size));
    if (!problem.empty()) Fail(job.OutputFile + ": " + problem);
  }
  const std::string reason = part.Commit(job.Overwrite);
  if (!reason.empty()) Fail(job.OutputFile + ": " + reason);
}
