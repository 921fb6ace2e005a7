/*
 * Translates a MEncoder-style command line into a transcode job, or into one error message. The
 * arguments are first gathered into a raw record of what was said, then the suboption names are
 * checked, and then the record becomes job settings: files and container first, video next, audio
 * last. That order matters, because the video step looks at the container to choose a codec tag. A
 * bad value throws a file-local exception, which the public entry point turns into text, so the
 * helpers need no error returns.
 */
#include "velquin1_options.h"

#include "output_containers.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace {

// One -xxxopts list: key → value; a bare flag has an empty value and Flag set.
struct TSubValue {
  std::string Value;
  // Tells cbr from cbr=, since Value is empty in both cases. CheckKeys relies on it to reject a
  // flag with a value and a valued key without one.
  bool Flag = false;
};
using TSubOptions = std::map<std::string, TSubValue, std::less<>>;

// Everything the command line said, before it is turned into a job.
struct TRawCommand {
  // The optionals keep "not given" apart from any given value, so defaults and missing options can
  // be settled after the whole line is read. A second source is an error; for the other optionals
  // a repeated option replaces the earlier value.
  std::optional<std::string> Source;
  std::optional<std::string> Output;
  std::optional<std::string> AudioCodec;  // -oac
  std::optional<std::string> VideoCodec;  // -ovc
  std::optional<std::string> Format;      // -of
  std::optional<std::string> FourCc;
  std::optional<TRational> FrameRate;
  std::optional<int> SampleRate;          // -srate
  // Repeated options add up here: -lavcopts vcodec=mpeg4 -lavcopts keyint=50 leaves both keys in
  // Lavc.
  TSubOptions Lavc, Lame, Xvid, Lavf;
  std::vector<std::string> VideoFilters;  // the last -vf only
  std::vector<std::string> AudioFilters;  // the last -af only
};

// Carries the user's message up to ParseVelquin1Command. It has no standard base class, so a
// handler for std::exception would not catch it.
class TParseError {
public:
  explicit TParseError(std::string message) : Message(std::move(message)) {}
  std::string Message;
};

// Being noreturn, it lets callers use an optional or iterator straight after a failed check,
// without a return of their own.
[[noreturn]] void Fail(std::string message) { throw TParseError(std::move(message)); }

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Both bounds are inclusive. Callers that cast the result to int depend on high fitting in one.
int64_t ReadIntegerIn(std::string_view what, std::string_view text, int64_t low, int64_t high) {
  auto value = ReadWholeInteger(text);
  if (!value || *value < low || *value > high)
    Fail("Invalid value " + Quoted(text) + " for " + std::string(what) + " (a whole number from " +
         std::to_string(low) + " to " + std::to_string(high) + " is expected)");
  return *value;
}

// -ofps: read the same way as velquin2.dll's -r (output_containers.h).
TRational ReadOutputFrameRate(std::string_view text) {
  auto rate = ReadFrameRate(text);
  if (!rate)
    Fail("Invalid value " + Quoted(text) + " for -ofps (a rate such as 25, 29.97 or 30000/1001 is expected)");
  return *rate;
}

// "a=1:b=2:flag" into the accumulated list; a later key overrides an earlier one.
void AddSubOptions(std::string_view option, std::string_view text, TSubOptions& into) {
  if (text.empty()) Fail("Option " + std::string(option) + " needs a list such as key=value:key=value");
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    // Empty items are skipped, so a=1::b=2 and a trailing colon are accepted. SplitFilters is
    // stricter and fails on an empty item.
    if (!item.empty()) {
      TSubValue value;
      std::string key;
      // The first = splits the item, so a=b=c gives key a with value b=c.
      if (auto eq = item.find('='); eq != std::string_view::npos) {
        key = item.substr(0, eq);
        value.Value = item.substr(eq + 1);
      } else {
        key = item;
        value.Flag = true;
      }
      if (key.empty()) Fail("Option " + std::string(option) + ": a suboption without a name in " + Quoted(text));
      // The whole entry is replaced, Flag included: cbr=1:cbr ends as a plain flag and passes
      // CheckKeys.
      into[key] = std::move(value);
    }
    start = end + 1;
  }
}

// Every key of list must be one of known; flags only where allowed.
void CheckKeys(std::string_view option, const TSubOptions& list, std::initializer_list<std::string_view> valued,
               std::initializer_list<std::string_view> flags = {}) {
  // The map is sorted by key, so with several bad suboptions the alphabetically first is reported,
  // not the first typed.
  for (const auto& [key, value] : list) {
    bool isValued = std::find(valued.begin(), valued.end(), key) != valued.end();
    bool isFlag = std::find(flags.begin(), flags.end(), key) != flags.end();
    if (!isValued && !isFlag) Fail("Option " + std::string(option) + ": unknown suboption " + Quoted(key));
    // A key written as key= gets past this test, because an equals sign was seen. Its empty value
    // is left to the code that reads it.
    if (isValued && value.Flag) Fail("Option " + std::string(option) + ": suboption " + Quoted(key) + " needs a value");
    if (isFlag && !value.Flag) Fail("Option " + std::string(option) + ": suboption " + Quoted(key) + " takes no value");
  }
}

// Returns a pointer into list, valid while that entry stays there, or null when the key is absent.
// For key= it points to an empty string, so callers must not take non-null to mean non-empty.
const std::string* Find(const TSubOptions& list, std::string_view key) {
  auto it = list.find(key);
  return it == list.end() ? nullptr : &it->second.Value;
}

std::vector<std::string> SplitFilters(std::string_view option, std::string_view text) {
  std::vector<std::string> filters;
  size_t start = 0;
  // The <= makes a trailing comma count: for "harddup," start becomes 8, the text's size, and the
  // empty item found there fails. An empty text fails the same way on the first pass.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    if (item.empty()) Fail("Option " + std::string(option) + ": an empty filter in " + Quoted(text));
    filters.emplace_back(item);
    start = end + 1;
  }
  return filters;
}

// MEncoder's rule for bitrates given as plain numbers: up to 16000 they are kbit/s, above that bit/s.
int64_t KbitOrBit(std::string_view what, std::string_view text) {
  int64_t value = ReadIntegerIn(what, text, 1, 100000000);
  // 800 gives 800000 bit/s and 16000 gives 16000000, while 16001 is already taken as 16001 bit/s.
  return value <= 16000 ? value * 1000 : value;
}

// Walks the arguments once, checking the values that can be judged alone. Missing options and
// suboption names are left to ParseVelquin1Command, so options and the source may come in any
// order.
TRawCommand ReadArguments(const std::vector<std::string>& arguments) {
  TRawCommand raw;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone - is too short to be an option and is taken as the source name. An empty argument
    // comes this way too.
    if (argument.size() < 2 || argument[0] != '-') {
      if (raw.Source) Fail("Only one source can be given: " + Quoted(*raw.Source) + " and " + Quoted(argument));
      if (argument.empty()) Fail("An empty source name was given");
      raw.Source = argument;
      continue;
    }
    // Each option listed takes exactly one value. One added here also needs a branch below, or its
    // value is swallowed without effect.
    static const std::vector<std::string_view> withValue = {
        "-o",   "-oac",   "-ovc",    "-lavcopts", "-lameopts", "-xvidencopts", "-ffourcc", "-ofps",
        "-srate", "-stereo", "-of",  "-lavfopts", "-vf",       "-af"};
    if (std::find(withValue.begin(), withValue.end(), argument) == withValue.end())
      Fail("Unknown option on the command line: " + argument);
    if (i + 1 >= arguments.size()) Fail("Option " + argument + " needs a value");
    // The next argument is the value even when it starts with a dash. Advancing i keeps the loop
    // from reading it again as an option or a source.
    const std::string& value = arguments[++i];

    if (argument == "-o") {
      if (value.empty()) Fail("Option -o needs a file name");
      raw.Output = value;
    } else if (argument == "-oac") {
      if (value != "mp3lame" && value != "lavc" && value != "copy")
        Fail("Unknown audio encoder " + Quoted(value) + " for -oac (mp3lame, lavc or copy)");
      raw.AudioCodec = value;
    } else if (argument == "-ovc") {
      if (value != "lavc" && value != "xvid" && value != "copy")
        Fail("Unknown video encoder " + Quoted(value) + " for -ovc (lavc, xvid or copy)");
      raw.VideoCodec = value;
    } else if (argument == "-lavcopts") {
      AddSubOptions(argument, value, raw.Lavc);
    } else if (argument == "-lameopts") {
      AddSubOptions(argument, value, raw.Lame);
    } else if (argument == "-xvidencopts") {
      AddSubOptions(argument, value, raw.Xvid);
    } else if (argument == "-lavfopts") {
      AddSubOptions(argument, value, raw.Lavf);
    } else if (argument == "-ffourcc") {
      // Bytes from 0x80 up fail whether char is signed (negative, so below 0x20) or unsigned (not
      // below 0x7f).
      bool printable = std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
      if (value.size() != 4 || !printable) Fail("Invalid value " + Quoted(value) + " for -ffourcc (four characters are expected)");
      raw.FourCc = value;
    } else if (argument == "-ofps") {
      raw.FrameRate = ReadOutputFrameRate(value);
    } else if (argument == "-srate") {
      raw.SampleRate = static_cast<int>(ReadIntegerIn("-srate", value, 8000, 192000));
    } else if (argument == "-stereo") {
      // Channel selection of MP2/MP3 sources: 0 (both channels) is MEncoder's default and changes nothing.
      if (value != "0") Fail("Invalid value " + Quoted(value) + " for -stereo (only 0, both channels, is supported)");
    } else if (argument == "-of") {
      if (value != "avi" && value != "lavf") Fail("Unknown output format " + Quoted(value) + " for -of (avi or lavf)");
      raw.Format = value;
    } else if (argument == "-vf") {
      raw.VideoFilters = SplitFilters(argument, value);
    } else if (argument == "-af") {
      raw.AudioFilters = SplitFilters(argument, value);
    }
  }
  return raw;
}

// Looks at all four lists, even those the chosen encoders do not use, so a misspelt key fails in
// any case. Values are checked later, where they are read: with -ovc xvid, vbitrate is not looked
// at.
void CheckAllKeys(const TRawCommand& raw) {
  CheckKeys("-lavcopts", raw.Lavc, {"vcodec", "acodec", "vbitrate", "abitrate", "aglobal", "vglobal", "keyint"});
  CheckKeys("-lameopts", raw.Lame, {"mode", "br", "preset"}, {"cbr"});
  CheckKeys("-xvidencopts", raw.Xvid, {"pass", "bitrate"});
  CheckKeys("-lavfopts", raw.Lavf, {"format"});
}

// Global headers as MEncoder numbers them: 1 = in extradata only, 3 = both; 0 and 2 leave it to the muxer.
bool ReadGlobalHeader(const TSubOptions& lavc, std::string_view key) {
  const std::string* value = Find(lavc, key);
  if (!value) return false;
  int64_t mode = ReadIntegerIn("-lavcopts " + std::string(key), *value, 0, 3);
  return mode == 1 || mode == 3;
}

// Needs raw.VideoCodec to be set and job.Container to be decided; ParseVelquin1Command sees to
// both before the call.
void ApplyVideo(const TRawCommand& raw, TTranscodeJob& job) {
  TVideoSettings& video = job.Video;
  video.FrameRate = raw.FrameRate.value_or(TRational{});
  // Filters are checked before the mode, so an unknown one fails even with -ovc copy.
  for (const std::string& filter : raw.VideoFilters) {
    if (filter == "pp=lb" || filter == "pp=linblenddeint")
      video.Deinterlace = true;
    else if (filter != "harddup")  // frame-rate changes always repeat real frames, as harddup asks
      Fail("Unknown video filter " + Quoted(filter) + " for -vf (pp=lb or harddup)");
  }

  const std::string& mode = *raw.VideoCodec;
  if (mode == "copy") {
    video.Mode = TStreamMode::Copy;
    // Copying still honours -ffourcc, but returns before the encoder options are read.
    if (raw.FourCc) video.CodecTag = *raw.FourCc;
    return;
  }
  video.Mode = TStreamMode::Encode;
  if (mode == "lavc") {
    // Serves as both the list of accepted names and the translation to encoder names. Here the two
    // sides are equal; in ApplyLavcAudio they can differ, as with mp3 and libmp3lame.
    static const std::map<std::string, std::string, std::less<>> encoders = {
        {"mpeg4", "mpeg4"}, {"msmpeg4", "msmpeg4"}, {"msmpeg4v2", "msmpeg4v2"}, {"wmv1", "wmv1"},
        {"wmv2", "wmv2"},   {"mpeg1video", "mpeg1video"}, {"mpeg2video", "mpeg2video"}, {"flv", "flv"}};
    std::string codec = "mpeg4";
    if (const std::string* value = Find(raw.Lavc, "vcodec")) {
      auto it = encoders.find(*value);
      if (it == encoders.end())
        Fail("Unknown video codec " + Quoted(*value) + " for -lavcopts vcodec (mpeg4, msmpeg4, msmpeg4v2, wmv1, "
             "wmv2, mpeg1video, mpeg2video or flv)");
      codec = it->second;
    }
    video.Encoder = codec;
    video.BitRate = LavcDefaultVideoBitRate;
    if (const std::string* value = Find(raw.Lavc, "vbitrate")) video.BitRate = KbitOrBit("-lavcopts vbitrate", *value);
    video.GopSize = LavcDefaultKeyInterval;
    if (const std::string* value = Find(raw.Lavc, "keyint"))
      video.GopSize = static_cast<int>(ReadIntegerIn("-lavcopts keyint", *value, 1, 100000));
    video.MaxBFrames = 0;
    video.GlobalHeader = ReadGlobalHeader(raw.Lavc, "vglobal");
    // MEncoder's AVI writer labels libavcodec's MPEG-4 as FMP4; other containers use their own tags.
    if (raw.FourCc)
      video.CodecTag = *raw.FourCc;
    else if (codec == "mpeg4" && job.Container == "avi")
      video.CodecTag = "FMP4";
  } else {  // xvid
    video.Encoder = "libxvid";
    video.BitRate = XvidDefaultBitRate;
    if (const std::string* value = Find(raw.Xvid, "bitrate")) video.BitRate = KbitOrBit("-xvidencopts bitrate", *value);
    if (const std::string* value = Find(raw.Xvid, "pass")) {
      // The range admits 2 so that a second pass gets its own explanation below instead of the
      // general range error.
      int64_t pass = ReadIntegerIn("-xvidencopts pass", *value, 1, 2);
      // No statistics are kept anywhere, so there is never a first pass for a second one to read.
      if (pass == 2) Fail("-xvidencopts pass=2 needs the statistics of a first pass, which this tool never keeps");
      video.FirstPass = true;
    }
    video.MaxBFrames = XvidMaxBFrames;
    video.GopSeconds = XvidKeyIntervalSeconds;
    // This default applies in any container, unlike FMP4 above, which is set for AVI alone.
    video.CodecTag = raw.FourCc.value_or("XVID");
  }
}

// Declared ahead because ApplyAudio calls both before their definitions.
void ApplyLavcAudio(const TRawCommand& raw, TAudioSettings& audio);
void ApplyLameAudio(const TRawCommand& raw, TAudioSettings& audio);

// Needs raw.AudioCodec to be set. Filters and the sample rate are handled before the mode, so a
// bad -af fails even with -oac copy.
void ApplyAudio(const TRawCommand& raw, TTranscodeJob& job) {
  TAudioSettings& audio = job.Audio;
  std::optional<int> resampleRate;
  for (const std::string& filter : raw.AudioFilters) {
    constexpr std::string_view prefix = "lavcresample=";
    if (filter.rfind(prefix, 0) != 0)
      Fail("Unknown audio filter " + Quoted(filter) + " for -af (lavcresample=RATE)");
    // With several filters the last rate stands: lavcresample=22050,lavcresample=44100 gives
    // 44100.
    resampleRate = static_cast<int>(ReadIntegerIn("-af lavcresample", std::string_view(filter).substr(prefix.size()), 8000, 192000));
  }
  // -srate fixes the rate at the end of the audio chain, after any resampling filter.
  audio.SampleRate = raw.SampleRate.value_or(resampleRate.value_or(0));

  const std::string& mode = *raw.AudioCodec;
  if (mode == "copy") {
    audio.Mode = TStreamMode::Copy;
    return;
  }
  audio.Mode = TStreamMode::Encode;
  // ReadArguments admits just copy, lavc and mp3lame, so the else branch can only be mp3lame.
  if (mode == "lavc")
    ApplyLavcAudio(raw, audio);
  else
    ApplyLameAudio(raw, audio);
}

// libavcodec's own audio encoders (-oac lavc).
void ApplyLavcAudio(const TRawCommand& raw, TAudioSettings& audio) {
  static const std::map<std::string, std::string, std::less<>> encoders = {
      {"mp2", "mp2"}, {"mp3", "libmp3lame"}, {"libmp3lame", "libmp3lame"}, {"ac3", "ac3"},
      {"aac", "aac"}, {"wmav1", "wmav1"},    {"wmav2", "wmav2"}};
  std::string codec = "mp2";
  if (const std::string* value = Find(raw.Lavc, "acodec")) {
    auto it = encoders.find(*value);
    if (it == encoders.end())
      Fail("Unknown audio codec " + Quoted(*value) + " for -lavcopts acodec (mp2, mp3, ac3, aac, wmav1 or wmav2)");
    codec = it->second;
  }
  audio.Encoder = codec;
  audio.BitRate = LavcDefaultAudioBitRate;
  // abitrate is kbit/s over its whole range, so 192 gives 192000; the switch to bit/s in KbitOrBit
  // does not apply here.
  if (const std::string* value = Find(raw.Lavc, "abitrate"))
    audio.BitRate = ReadIntegerIn("-lavcopts abitrate", *value, 8, 1536) * 1000;
  audio.ConstantBitRate = true;
  audio.GlobalHeader = ReadGlobalHeader(raw.Lavc, "aglobal");
}

// LAME (-oac mp3lame). Left to itself it picks joint stereo; without cbr or preset it encodes VBR
// at quality 0, and br= only sets the rate of a CBR (or ABR) encode.
void ApplyLameAudio(const TRawCommand& raw, TAudioSettings& audio) {
  audio.Encoder = "libmp3lame";
  audio.CompressionLevel = LameDefaultAlgorithmQuality;
  // aglobal is a -lavcopts key but counts for LAME too, so that list matters even when no lavc
  // encoder is chosen.
  audio.GlobalHeader = ReadGlobalHeader(raw.Lavc, "aglobal");
  audio.JointStereo = true;
  if (const std::string* value = Find(raw.Lame, "mode")) {
    // ReadIntegerIn has already limited the value to 0 to 3, so the cases are complete without a
    // default.
    switch (ReadIntegerIn("-lameopts mode", *value, 0, 3)) {
      case 0: audio.JointStereo = false; break;  // stereo
      case 1: audio.JointStereo = true; break;   // joint stereo
      case 2: audio.JointStereo = false; break;  // dual channel: plain stereo is the nearest LAME mode offered
      case 3: audio.JointStereo = false; audio.Channels = 1; break;
    }
  }
  int64_t bitRate = LameDefaultBitRate;
  // br is range-checked whenever it is given, but the result is used only by the branch for cbr
  // without a preset.
  if (const std::string* value = Find(raw.Lame, "br")) bitRate = ReadIntegerIn("-lameopts br", *value, 8, 320) * 1000;
  if (const std::string* value = Find(raw.Lame, "preset")) {
    auto kbit = ReadWholeInteger(*value, 8, 320);
    if (!kbit)
      Fail("Invalid value " + Quoted(*value) + " for -lameopts preset (an average bitrate from 8 to 320 is expected)");
    // A numeric preset is LAME's ABR at that rate; cbr turns it into a constant rate.
    audio.BitRate = *kbit * 1000;
    // preset=128 gives an average of 128000 bit/s, and preset=128:cbr a constant 128000. The
    // preset wins over br, so adding br=192 changes neither.
    audio.ConstantBitRate = raw.Lame.count("cbr") > 0;
  } else if (raw.Lame.count("cbr")) {
    audio.BitRate = bitRate;
    audio.ConstantBitRate = true;
  } else {
    // br=192 without cbr or preset ends up here too: the rate is 0 and the quality setting governs
    // the encode.
    audio.BitRate = 0;
    audio.VbrQuality = 0;
    audio.ConstantBitRate = false;
  }
}

}  // namespace

// Reports bad arguments through command.Error, which main prints before exiting. Checking stops at
// the first mistake met, so a command with several shows one message.
TVelquin1Command ParseVelquin1Command(const std::vector<std::string>& arguments) {
  TVelquin1Command command;
  try {
    TRawCommand raw = ReadArguments(arguments);
    CheckAllKeys(raw);
    // These four checks must come before ApplyVideo and ApplyAudio, which dereference the codec
    // optionals without testing them.
    if (!raw.Source) Fail("No file given");
    if (!raw.Output) Fail("No output file specified, please see the -o option.");
    if (!raw.VideoCodec) Fail("No video encoder (-ovc) selected. Select one: lavc, xvid or copy.");
    if (!raw.AudioCodec) Fail("No audio encoder (-oac) selected. Select one: mp3lame, lavc or copy.");

    TTranscodeJob& job = command.Job;
    job.InputFile = *raw.Source;
    job.OutputFile = *raw.Output;
    job.RequireVideo = true;  // like MEncoder: "Video stream is mandatory!"
    job.Overwrite = true;
    // AVI whatever the name says, unless -of lavf asks for libavformat's choice.
    if (raw.Format.value_or("avi") == "avi") {
      // -lavfopts format is not consulted on this path: format=matroska without -of lavf still
      // gives AVI.
      job.Container = "avi";
    } else if (const std::string* format = Find(raw.Lavf, "format")) {
      if (format->empty()) Fail("Option -lavfopts: format needs a container name");
      job.Container = *format;
    } else if (std::string guessed = ContainerForFile(job.OutputFile); !guessed.empty()) {
      job.Container = guessed;
    } else {
      Fail("Cannot tell the container from the name " + Quoted(job.OutputFile) + "; give -lavfopts format=NAME");
    }
    ApplyVideo(raw, job);
    ApplyAudio(raw, job);
  } catch (const TParseError& error) {
    // The exception may arrive with the job half filled, so it is reset and no partial settings
    // accompany an error.
    command.Job = TTranscodeJob{};
    command.Error = error.Message;
  }
  return command;
}
