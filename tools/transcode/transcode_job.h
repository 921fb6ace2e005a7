#pragma once

// One conversion job described as plain data: what both tools ask of the transcoding core,
// and what the core reports back while it runs. Shared by every stage of the core.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

struct TRational {
  int Num = 0;
  int Den = 0;
  bool Valid() const { return Num > 0 && Den > 0; }
};

enum class TStreamMode { Encode, Copy, None };

struct TVideoSettings {
  TStreamMode Mode = TStreamMode::Encode;
  std::string Encoder;        // libavcodec encoder name ("mpeg4", "libxvid", "wmv2", "mpeg1video", ...)
  int64_t BitRate = 0;        // bit/s; 0 = encoder default
  int64_t MaxRate = 0;        // bit/s, 0 = none
  int64_t MinRate = 0;
  int64_t BufferSize = 0;     // VBV buffer in bits, 0 = encoder default
  int FixedQuantizer = 0;     // > 0: constant quantizer instead of a bitrate
  double ConstantQuality = -1;  // >= 0: the encoder's constant quality ("crf") instead of a bitrate
  // The encoder's own options by their names in libavcodec ("preset", "profile", "speed",
  // "row-mt"), given to it as it opens; one it does not know fails the job.
  std::map<std::string, std::string> EncoderOptions;
  TRational FrameRate;        // invalid = keep the source's (or the nearest the encoder allows)
  int Width = 0;              // 0 = keep the source's
  int Height = 0;
  int GopSize = -1;           // -1 = encoder default
  double GopSeconds = 0;      // > 0: a key frame every so many seconds of output (wins over GopSize)
  int MaxBFrames = -1;        // -1 = encoder default
  std::string CodecTag;       // four characters written as the stream's FourCC; empty = muxer default
  bool FirstPass = false;     // first pass of a two-pass encode (no statistics file is kept)
  bool GlobalHeader = false;  // force global headers (also set whenever the muxer wants them)
  bool Deinterlace = false;
};

struct TAudioSettings {
  TStreamMode Mode = TStreamMode::Encode;
  std::string Encoder;        // "libmp3lame", "aac", "mp2", "ac3", "wmav2", ...
  int64_t BitRate = 0;        // bit/s; 0 = encoder default
  bool ConstantBitRate = true;  // false with BitRate > 0: average bitrate (LAME ABR)
  int VbrQuality = -1;        // >= 0: LAME VBR quality (used when BitRate == 0)
  int CompressionLevel = -1;  // >= 0: the encoder's speed/quality trade-off (LAME: 0 best/slowest … 9 fastest)
  bool JointStereo = false;
  int SampleRate = 0;         // 0 = keep the source's (or the nearest the encoder allows)
  int Channels = 0;           // 0 = keep the source's, at most what the encoder allows
  bool GlobalHeader = false;
};

struct TTranscodeProgress {
  double OutputSeconds = 0;   // time written so far
  double InputDuration = 0;   // source duration in seconds, 0 when unknown
  int64_t Frames = 0;         // video frames written
  int64_t Bytes = 0;          // bytes written so far
  bool Final = false;         // the last report, after the trailer
  // Added for the tools' summary lines.
  bool HasVideo = false;      // the output has a video stream
  double Quality = -1;        // quantizer of the last video packet, -1 when copied or unknown
  int64_t VideoBytes = 0;     // payload bytes per kind, without container overhead
  int64_t AudioBytes = 0;
};

struct TTranscodeJob {
  std::string InputFile;
  std::string OutputFile;
  std::string Container;      // libavformat muxer name ("avi", "mp4", "mov", "asf", "psp", "dvd", ...)
  std::map<std::string, std::string> MuxerOptions;  // e.g. muxrate
  int PacketSize = 0;         // muxer packet size, 0 = default
  TVideoSettings Video;
  TAudioSettings Audio;
  // Fail when the source has no video stream (an attached picture is none); a source with
  // sound alone then fails with SoundOnlyReason.
  bool RequireVideo = false;
  bool Overwrite = true;      // false: fail when the output already exists
  // Called once per written packet and once at the end (Final), one call at a time,
  // possibly from a worker thread; throttle in the caller.
  std::function<void(const TTranscodeProgress&)> Progress;
};

// Why a picture format refuses a file with sound alone: MP3 is the format that takes it.
inline constexpr const char* SoundOnlyReason = "the file has sound only: choose MP3 (audio only)";

struct TTranscodeResult {
  bool Ok = false;
  std::string Message;        // one line naming the file and the reason when !Ok
  // Ok, but only the readable part of a damaged source was converted: the source declared
  // SourceSeconds (0 when it declared no length, and reading ended on damaged data) and the
  // output holds ConvertedSeconds.
  bool DamageSkipped = false;
  double ConvertedSeconds = 0;
  double SourceSeconds = 0;
};
