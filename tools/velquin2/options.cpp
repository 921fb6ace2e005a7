#include "options.h"

#include "output_containers.h"

extern "C" {
#include <libavutil/parseutils.h>
}

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <map>
#include <optional>

namespace {

// x264's presets, fastest first.
const char* const X264Presets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                   "medium",    "slow",      "slower",   "veryslow", "placebo"};
const char* const H264Profiles[] = {"baseline", "main", "high"};

template <size_t N>
bool OneOf(const std::string& value, const char* const (&names)[N]) {
  return std::any_of(std::begin(names), std::end(names), [&](const char* name) { return value == name; });
}

struct TParsed {
  std::string VideoCodec, AudioCodec, Target;
  std::optional<int64_t> VideoBitRate, AudioBitRate;
  std::optional<int> SampleRate, Channels, Width, Height;
  std::optional<TRational> FrameRate;
  std::optional<double> ConstantQuality;
  std::map<std::string, std::string> EncoderOptions;
  bool FastStart = false;
  bool Overwrite = false;
  bool NoVideo = false, NoAudio = false;
};

}  // namespace

bool ParseBitRate(std::string_view text, int64_t& bitsPerSecond) {
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  size_t end = digits;
  if (end < text.size() && text[end] == '.') {
    ++end;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  }
  if (digits == 0) return false;
  double value = 0;
  auto [stop, error] = std::from_chars(text.data(), text.data() + end, value, std::chars_format::fixed);
  if (error != std::errc() || stop != text.data() + end) return false;
  std::string_view suffix = text.substr(end);
  double multiplier;
  if (suffix.empty())
    multiplier = value < 1000 ? 1000 : 1;  // the old kbit/s reading of small values
  else if (suffix == "k" || suffix == "K" || suffix == "kb" || suffix == "Kb")
    multiplier = 1000;
  else if (suffix == "M" || suffix == "Mb")
    multiplier = 1000000;
  else
    return false;
  double bits = std::round(value * multiplier);
  if (!(bits >= 1) || bits > 1e12) return false;
  bitsPerSecond = static_cast<int64_t>(bits);
  return true;
}

namespace {

// The encoders' and the MP4 muxer's own options (the two modern lines); false for a value
// the option does not take.
bool ReadEncoderOption(const std::string& option, const std::string& value, TParsed& parsed) {
  if (option == "-crf") {
    // Constant quality: x264 reads 0 to 51, libvpx 0 to 63.
    double quality = -1;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), quality, std::chars_format::fixed);
    if (error != std::errc() || end != value.data() + value.size() || !(quality >= 0) || quality > 63)
      return false;
    parsed.ConstantQuality = quality;
  } else if (option == "-preset") {
    if (!OneOf(value, X264Presets)) return false;
    parsed.EncoderOptions["preset"] = value;
  } else if (option == "-vprofile") {
    if (!OneOf(value, H264Profiles)) return false;
    parsed.EncoderOptions["profile"] = value;
  } else if (option == "-speed") {
    // libvpx's speed setting (its cpu-used): higher is faster and a little larger.
    if (!ReadWholeInteger(value, -8, 8)) return false;
    parsed.EncoderOptions["cpu-used"] = value;
  } else if (option == "-row-mt") {
    if (value != "0" && value != "1") return false;
    parsed.EncoderOptions["row-mt"] = value;
  } else if (option == "-movflags") {
    // The one flag the lines use: the index at the front, so the file plays while it loads.
    if (value != "faststart" && value != "+faststart") return false;
    parsed.FastStart = true;
  }
  return true;
}

// The options that take no value; false for any other.
bool ReadSwitch(const std::string& option, TParsed& parsed) {
  if (option == "-y") parsed.Overwrite = true;
  else if (option == "-vn") parsed.NoVideo = true;
  else if (option == "-an") parsed.NoAudio = true;
  else return false;
  return true;
}

// An option with its value into parsed (the input's name into options); false for a value the
// option does not take.
bool ReadValue(const std::string& option, const std::string& value, TVelquin2Options& options, TParsed& parsed) {
  if (option == "-i") {
    options.InputFile = value;
  } else if (option == "-vcodec") {
    parsed.VideoCodec = value;
  } else if (option == "-acodec") {
    parsed.AudioCodec = value;
  } else if (option == "-b" || option == "-ab") {
    int64_t bits = 0;
    if (!ParseBitRate(value, bits)) return false;
    (option == "-b" ? parsed.VideoBitRate : parsed.AudioBitRate) = bits;
  } else if (option == "-ar" || option == "-ac") {
    std::optional<int64_t> number = ReadWholeInteger(value, 1, option == "-ac" ? 8 : INT_MAX);
    if (!number) return false;
    (option == "-ar" ? parsed.SampleRate : parsed.Channels) = static_cast<int>(*number);
  } else if (option == "-s") {
    int width = 0, height = 0;
    if (av_parse_video_size(&width, &height, value.c_str()) < 0 || width <= 0 || height <= 0) return false;
    parsed.Width = width;
    parsed.Height = height;
  } else if (option == "-r") {
    parsed.FrameRate = ReadFrameRate(value);
    if (!parsed.FrameRate) return false;
  } else {
    return ReadEncoderOption(option, value, parsed);
  }
  return true;
}

// The arguments into parsed and the file names into options; "" or the one line to print.
std::string ReadArguments(const std::vector<std::string>& arguments, TVelquin2Options& options, TParsed& parsed) {
  std::vector<std::string> outputs;
  static const char* const withValue[] = {"-i",      "-vcodec", "-acodec",   "-b",     "-ab",   "-ar",
                                          "-ac",     "-s",      "-r",        "-target", "-crf", "-preset",
                                          "-vprofile", "-speed", "-row-mt", "-movflags"};
  std::vector<std::pair<std::string, std::string>> valued;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.size() <= 1 || argument[0] != '-') {
      outputs.push_back(argument);
      continue;
    }
    if (ReadSwitch(argument, parsed)) continue;
    bool known = std::any_of(std::begin(withValue), std::end(withValue), [&](const char* o) { return argument == o; });
    if (!known) return "Unrecognized option '" + argument.substr(1) + "'";
    if (i + 1 >= arguments.size()) return "Missing argument for option '" + argument.substr(1) + "'";
    valued.emplace_back(argument, arguments[++i]);
  }
  if (outputs.size() > 1) return outputs[1] + ": only one output file can be written";
  options.OutputFile = outputs.empty() ? "" : outputs[0];
  std::string subject = options.OutputFile.empty() ? "velquin2.dll" : options.OutputFile;

  for (const auto& [option, value] : valued) {
    if (option == "-target") {
      if (value != "ntsc-dvd" && value != "pal-dvd") return subject + ": unknown target '" + value + "'";
      parsed.Target = value;
    } else if (!ReadValue(option, value, options, parsed)) {
      return subject + ": invalid value '" + value + "' for " + option;
    }
  }
  if (options.InputFile.empty()) return subject + ": no input file given (-i FILE)";
  return "";
}

// The DVD presets: MPEG-2 video and AC-3 audio in 2048-byte packs.
void ApplyTarget(const std::string& target, TTranscodeJob& job) {
  TVideoSettings& video = job.Video;
  TAudioSettings& audio = job.Audio;
  bool ntsc = target == "ntsc-dvd";
  job.Container = "dvd";
  job.PacketSize = 2048;
  job.MuxerOptions["muxrate"] = "10080000";
  video.Encoder = "mpeg2video";
  video.Width = 720;
  video.Height = ntsc ? 480 : 576;
  video.FrameRate = ntsc ? TRational{30000, 1001} : TRational{25, 1};
  video.GopSize = ntsc ? 18 : 15;
  video.BitRate = 6000000;
  video.MaxRate = 9000000;
  video.MinRate = 0;
  video.BufferSize = 224 * 1024 * 8;
  audio.Encoder = "ac3";
  audio.SampleRate = 48000;
  audio.BitRate = 448000;
}

// The encoders: the container's defaults, then what the line names.
void ApplyCodecs(const TParsed& parsed, TTranscodeJob& job) {
  TVideoSettings& video = job.Video;
  TAudioSettings& audio = job.Audio;
  const TContainerCodecs defaults = DefaultCodecs(job.Container);
  if (video.Encoder.empty()) {
    const char* fallback = defaults.VideoEncoder;
    if (fallback && !*fallback) video.Mode = TStreamMode::None;
    if (fallback) video.Encoder = fallback;
  }
  if (audio.Encoder.empty() && defaults.AudioEncoder) audio.Encoder = defaults.AudioEncoder;

  if (!parsed.VideoCodec.empty()) {
    if (parsed.VideoCodec == "copy") {
      video.Mode = TStreamMode::Copy;
    } else {
      video.Mode = TStreamMode::Encode;
      video.Encoder = parsed.VideoCodec;
    }
  }
  if (!parsed.AudioCodec.empty()) {
    if (parsed.AudioCodec == "copy") {
      audio.Mode = TStreamMode::Copy;
    } else {
      audio.Mode = TStreamMode::Encode;
      // FAAC is long gone; FFmpeg's own AAC encoder makes the same kind of stream.
      audio.Encoder = parsed.AudioCodec == "libfaac" ? "aac" : parsed.AudioCodec == "mp3" ? "libmp3lame" : parsed.AudioCodec;
    }
  }
  if (parsed.NoVideo) video.Mode = TStreamMode::None;
  if (parsed.NoAudio) audio.Mode = TStreamMode::None;
  // A line that names a picture encoder (or a DVD target) makes a video: a source with sound
  // alone would give a video file without pictures, so it is refused.
  job.RequireVideo = video.Mode == TStreamMode::Encode && (!parsed.VideoCodec.empty() || !parsed.Target.empty());
}

// Bitrates, sizes and rates the line gives, and the defaults that depend on the encoder.
void ApplyFigures(const TParsed& parsed, TTranscodeJob& job) {
  TVideoSettings& video = job.Video;
  TAudioSettings& audio = job.Audio;
  if (parsed.VideoBitRate) video.BitRate = *parsed.VideoBitRate;
  if (parsed.ConstantQuality) video.ConstantQuality = *parsed.ConstantQuality;
  video.EncoderOptions = parsed.EncoderOptions;
  if (parsed.FastStart) job.MuxerOptions["movflags"] = "+faststart";
  if (parsed.Width) {
    video.Width = *parsed.Width;
    video.Height = *parsed.Height;
  }
  if (parsed.FrameRate) video.FrameRate = *parsed.FrameRate;
  if (parsed.SampleRate) audio.SampleRate = *parsed.SampleRate;
  if (parsed.Channels) audio.Channels = *parsed.Channels;
  if (parsed.AudioBitRate) {
    audio.BitRate = *parsed.AudioBitRate;
  } else if (audio.BitRate == 0) {
    if (audio.Encoder == "aac" || audio.Encoder == "libmp3lame") audio.BitRate = 128000;
    else if (audio.Encoder == "mp2") audio.BitRate = 224000;
    else if (audio.Encoder == "wmav2") audio.BitRate = 224000;
  }
  if (audio.Encoder == "libmp3lame") {
    audio.ConstantBitRate = true;
    audio.JointStereo = true;
  }
  if (video.Encoder == "h263" && !parsed.Width && parsed.Target.empty()) {
    // H.263 knows only a few picture sizes; QCIF is what phones played.
    video.Width = 176;
    video.Height = 144;
  }
}

}  // namespace

std::string ParseVelquin2Arguments(const std::vector<std::string>& arguments, TVelquin2Options& options) {
  TParsed parsed;
  if (std::string error = ReadArguments(arguments, options, parsed); !error.empty()) return error;
  if (options.OutputFile.empty()) return "";

  TTranscodeJob& job = options.Job;
  job = TTranscodeJob{};
  job.InputFile = options.InputFile;
  job.OutputFile = options.OutputFile;
  job.Overwrite = parsed.Overwrite;
  job.Container = ContainerForFile(options.OutputFile);
  if (job.Container.empty()) return "Unable to find a suitable output format for '" + options.OutputFile + "'";
  if (!parsed.Target.empty()) ApplyTarget(parsed.Target, job);
  if (parsed.FastStart && job.Container != "mp4" && job.Container != "mov")
    return options.OutputFile + ": -movflags faststart needs an MP4 or QuickTime output";
  ApplyCodecs(parsed, job);
  ApplyFigures(parsed, job);
  return "";
}
