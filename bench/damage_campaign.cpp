// Damaged sources through every command line the program builds, ours beside Debian's ffmpeg
// doing the same conversions on the same files. Not a test: a campaign run by hand.
//
//   build/bench/damage_campaign [--mutants N] [--seed S] [--timeout SECONDS] [--jobs N]
//                               [--tools FOLDER] [--keep FOLDER] [--lines a,b,...] [--verbose]
//                               [--ours-only]
//
// Makes short valid sources of every input kind, damages copies of them deterministically
// (byte flips, zeroed, duplicated and swapped blocks, truncation, damaged headers, absurd
// declared picture sizes, timestamp jumps, joined segments of different sizes), runs each
// mutant through each line on both sides and prints how the runs ended:
//   crash                 killed by a signal we did not send, or a sanitizer report
//   still running         not finished after the timeout (killed then)
//   garbage success       exit status 0, but no readable output, or one far longer than the
//                         source can last (5 s more) or far shorter than what its packets hold
//   failed, left output   a failure that left a file under the output's name
//   failed cleanly        a failure and nothing left behind
//   salvaged              exit status 0 and a readable output of a plausible length
//   input modified        the source's bytes changed
// --tools runs other builds of the tools (a sanitizer tree's bin folder, say).

#include "output_naming.h"
#include "run_state.h"
#include "source_damage.h"
#include "tool_commands.h"
#include "tool_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keep this a whole number: MakeSource cuts it to an integer for ffmpeg, while the limits in
// TMutant use it as it stands.
constexpr double SourceSeconds = 5.0;

using TBytes = TFileBytes;

TBytes ReadBytes(const std::string& path) { return ReadFileBytes(path); }
void WriteBytes(const std::string& path, const TBytes& bytes) { WriteFileBytes(path, bytes); }

// ---------------------------------------------------------------------------------------
// Running a tool with a time limit

struct TRun {
  int ExitCode = -1;     // -1 when ended by a signal or killed
  bool TimedOut = false;
  // Left false when the timeout ended the run, so that RunSide can tell a crash from a hang.
  bool Signalled = false;
  std::string Text;      // standard output and error, the last 64 KiB
  double Seconds = 0;
};

// Runs one command and reduces the result to what RunSide judges. The time limit holds for this
// command alone, so a conversion in two steps may take twice as long.
TRun RunWithTimeout(const std::vector<std::string>& arguments, double timeoutSeconds) {
  TProcessOptions options;
  options.TimeoutSeconds = timeoutSeconds;
  options.MergeOutput = true;
  options.OwnGroup = true;
  const TProcessResult result = RunProcess(arguments, options);
  TRun run;
  run.ExitCode = result.ExitCode;
  run.TimedOut = result.TimedOut;
  // A tool killed at the timeout also ends by a signal; without the second condition each hang
  // would be counted as a crash.
  run.Signalled = result.Signal != 0 && !result.TimedOut;
  run.Text = result.Out + result.Err;
  // The end is kept rather than the beginning, because LastLine takes the tool's final message
  // from there.
  if (run.Text.size() > 64 * 1024) run.Text.erase(0, run.Text.size() - 64 * 1024);
  run.Seconds = result.Seconds;
  return run;
}

// ---------------------------------------------------------------------------------------
// Sources and their damage

struct TSourceKind {
  const char* Name;  // file name, its ending picks the container
  std::vector<std::string> Codecs;
};

// The order matters: main picks sources by index, so adding or moving a row changes which mutants
// a given seed produces.
const std::vector<TSourceKind>& SourceKinds() {
  static const std::vector<TSourceKind> kinds = {
      {"divx.divx", {"-c:v", "mpeg4", "-vtag", "DX50", "-b:v", "600k", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "avi"}},
      {"xvid.avi", {"-c:v", "mpeg4", "-vtag", "XVID", "-bf", "2", "-c:a", "libmp3lame", "-b:a", "128k"}},
      {"mjpeg.avi", {"-c:v", "mjpeg", "-q:v", "5", "-c:a", "pcm_s16le"}},
      {"h264.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
      {"wmv.wmv", {"-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "128k"}},
      {"mov.mov", {"-c:v", "mpeg4", "-c:a", "aac"}},
      {"mpeg1.mpg", {"-c:v", "mpeg1video", "-b:v", "800k", "-c:a", "mp2"}},
      {"flv.flv", {"-ar", "44100", "-c:v", "flv1", "-c:a", "libmp3lame"}},
      {"real.rm", {"-ar", "44100", "-c:v", "rv20", "-c:a", "ac3", "-f", "rm"}},
      {"real.rmvb", {"-ar", "44100", "-c:v", "rv20", "-c:a", "ac3", "-f", "rm"}},
      {"dvd.vob", {"-ar", "48000", "-c:v", "mpeg2video", "-c:a", "ac3", "-f", "vob"}},
  };
  return kinds;
}

// The picture runs at 25 frames a second, the rate by which PacketSeconds turns video packets into
// seconds; change both together.
void MakeSource(const std::string& folder, const TSourceKind& kind) {
  std::string seconds = std::to_string(static_cast<int>(SourceSeconds));
  std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=" + seconds,
                                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + seconds,
                                        "-ac", "2"};
  arguments.insert(arguments.end(), kind.Codecs.begin(), kind.Codecs.end());
  arguments.push_back(folder + "/" + kind.Name);
  MakeMedia(arguments);
}

// The size test comes first because the subtraction is unsigned and would wrap round for a text
// shorter than the tail.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Gives 0 to below - 1, and 0 when below is 0, where the modulo would be undefined.
size_t Random(std::mt19937_64& random, size_t below) { return below ? random() % below : 0; }

// One damaged file and the limits its outputs are judged by. Damage sets the limits from what it
// did, main then lowers Readable to what the packets show, and RunSide compares each output's
// length with both.
struct TMutant {
  std::string Name;      // also its file name
  std::string Kind;      // the kind of damage
  double Readable = SourceSeconds;  // seconds the damaged file can hold at most
  double Longest = SourceSeconds;   // the longest plausible output
};

// What a damaged file still holds, as its demuxer (the same library on both sides) reads it:
// its video packets at the sources' 25 fps, or the sound its audio packets last, whichever is
// longer; never more than the damage can have left.
double PacketSeconds(const std::string& path, double atMost) {
  // Prints one line per packet, the stream type first, such as "video,0.040000" or
  // "audio,0.026122".
  TRunOutput run = RunProgram({"ffprobe", "-v", "quiet", "-show_entries", "packet=codec_type,duration_time", "-of",
                               "csv=p=0", path});
  int pictures = 0;
  double sound = 0;
  for (size_t at = 0; at < run.Text.size();) {
    size_t end = run.Text.find('\n', at);
    if (end == std::string::npos) end = run.Text.size();
    std::string line = run.Text.substr(at, end - at);
    at = end + 1;
    // Pictures are counted and their stated durations ignored, so a damaged timestamp does not
    // stretch the estimate.
    if (line.rfind("video", 0) == 0) pictures++;
    if (line.rfind("audio,", 0) == 0) {
      double seconds = 0;
      // Six characters skip "audio,". A duration given as "N/A" does not parse and leaves the 0 in
      // place, so that packet adds nothing.
      std::from_chars(line.data() + 6, line.data() + line.size(), seconds);
      sound += seconds;
    }
  }
  // 100 video packets make 4.0 s; beside 4.5 s of sound the result is 4.5, or 2.5 if a truncation
  // left at most that much.
  return std::min(atMost, std::max(pictures / 25.0, sound));
}

// Damages bytes in place by one of the kinds, picked from index; returns the kind's name, or ""
// when this kind does not apply to the source.
std::string Damage(TBytes& bytes, const std::string& sourceName, int kind, std::mt19937_64& random, TMutant& mutant,
                   const std::string& folder) {
  // Taken before any change, so the positions drawn below refer to the undamaged source.
  const size_t size = bytes.size();
  switch (kind) {
    case 0:
      FlipBytes(bytes, 0.001, random);
      return "flips 0.1%";
    case 1:
      FlipBytes(bytes, 0.01, random);
      return "flips 1%";
    case 2: {
      size_t length = 512 + Random(random, 8192);
      // A source no longer than the block gives Random a range of 1, so the block starts at 0; the
      // min in the next line then stops the fill at the end of the file.
      size_t at = Random(random, size > length ? size - length : 1);
      std::fill(bytes.begin() + at, bytes.begin() + std::min(size, at + length), '\0');
      return "zeroed block";
    }
    case 3: {
      size_t length = 512 + Random(random, 16384);
      size_t from = Random(random, size > length ? size - length : 1);
      // The block is copied out before the insertion moves the bytes behind it. For a short source
      // substr returns what there is.
      TBytes block = bytes.substr(from, length);
      bytes.insert(Random(random, size), block);
      // Repeated packets can lengthen the output, so two more seconds count as plausible: with the
      // 5 s that RunSide adds, up to 12 s are accepted.
      mutant.Longest = SourceSeconds + 2;
      return "duplicated block";
    }
    case 4: {
      size_t length = 512 + Random(random, 8192);
      // With at least four lengths in the file, each half has room for a block and the
      // subtractions below cannot wrap. The first block ends before the middle and the second
      // starts at or after it, so they never overlap, which swap_ranges requires. For a length of
      // 1000 in 4000 bytes, a is 0 to 999 and b 2000 to 2999.
      if (size < 4 * length) return "";
      size_t a = Random(random, size / 2 - length), b = size / 2 + Random(random, size / 2 - length);
      std::swap_ranges(bytes.begin() + a, bytes.begin() + a + length, bytes.begin() + b);
      return "swapped blocks";
    }
    case 5: {
      // Keeps from 20 % to just under 90 % of the bytes. The readable time shrinks in proportion:
      // half of the file counts as 2.5 s of the 5.
      double kept = 0.2 + 0.7 * static_cast<double>(Random(random, 1000)) / 1000;
      bytes.resize(static_cast<size_t>(size * kept));
      mutant.Readable = SourceSeconds * kept;
      return "truncated";
    }
    case 6:
      FlipBytes(bytes, 0.01, random, 0, 4096);
      return "damaged header";
    case 7: {
      static const uint32_t sizes[][2] = {{16000, 16000}, {8512, 240}, {0, 0}, {32, 65535}};
      const auto& chosen = sizes[Random(random, 4)];
      if (!DeclarePictureSize(bytes, chosen[0], chosen[1])) return "";
      return "declared " + std::to_string(chosen[0]) + "x" + std::to_string(chosen[1]);
    }
    case 8:
    case 9:
      // Both kinds draw from the same generator and differ only in whether the jump lasts beyond
      // one packet.
      if (!JumpTimestamps(bytes, sourceName, kind == 9 ? TTimestampJump::Persisting : TTimestampJump::OnePacket, random))
        return "";
      return kind == 9 ? "timestamp jump (persists)" : "timestamp jump (one packet)";
    case 11:
      if (!JumpTimestamps(bytes, sourceName, TTimestampJump::FirstVideoPacket, random)) return "";
      return "first timestamp off by hours";
    case 10: {
      // Valid: a second MPEG-2 segment of another picture size joined on.
      if (!EndsWith(sourceName, ".vob") && !EndsWith(sourceName, ".mpg")) return "";
      std::string second = folder + "/second_" + sourceName;
      // The second segment is made once for each source name and then reused by later mutants, and
      // by later runs on the same --keep folder.
      if (!PathExists(second)) {
        MakeMedia({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=3", "-f", "lavfi", "-i",
                   "sine=frequency=660:sample_rate=48000:duration=3", "-ac", "2", "-c:v", "mpeg2video", "-c:a", "mp2",
                   "-f", EndsWith(sourceName, ".vob") ? "vob" : "mpeg", second});
      }
      // MPEG program streams can be joined byte by byte, so the result needs no new header or
      // index. It holds the 5 s of the source and 3 s more.
      bytes += ReadBytes(second);
      mutant.Readable = mutant.Longest = SourceSeconds + 3;
      return "joined segments";
    }
  }
  // Reached only by a kind without a case; main skips it like one that does not apply.
  return "";
}

// Must match the cases in Damage, numbered 0 to 11: a smaller value leaves the last kinds unused,
// a larger one spends turns on kinds that return "".
constexpr int DamageKinds = 12;

// ---------------------------------------------------------------------------------------
// The lines: the program's own command lines, and ffmpeg doing the same conversion

struct TLine {
  // Compared with the names given to --lines, case included; main also recognises the sound-only
  // line by the name "MP3".
  const char* Name;
  int TabIndex;
  int FormatIndex;
  const char* Extension;
  std::vector<std::string> Ffmpeg;  // between the input and the output
};

// The tasks in main keep pointers to these rows, so the table must not change after it is built.
// MOV has no arguments here because FfmpegCommands writes out both of its steps itself.
const std::vector<TLine>& Lines() {
  static const std::vector<TLine> lines = {
      {"DivX", 0, 0, ".divx",
       {"-c:v", "mpeg4", "-vtag", "DX50", "-r", "24000/1001", "-c:a", "libmp3lame", "-b:a", "128k", "-ar", "32000", "-f",
        "avi"}},
      {"MP4", 1, 0, ".mp4", {"-c:v", "mpeg4", "-b:v", "850k"}},
      {"MPEG-1", 1, 1, ".mpg", {"-c:v", "mpeg1video", "-ar", "48000", "-b:v", "850k", "-c:a", "mp2"}},
      {"Xvid", 1, 2, ".avi",
       {"-c:v", "libxvid", "-vtag", "XVID", "-q:v", "2", "-bf", "2", "-c:a", "libmp3lame", "-abr", "1", "-b:a", "128k"}},
      {"MOV", 1, 3, ".mov", {}},  // two steps on both sides
      {"WMV", 1, 4, ".wmv", {"-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "224k", "-f", "asf"}},
      {"PSP", 1, 5, ".psp",
       {"-c:v", "mpeg4", "-flags", "+global_header", "-r", "30000/1001", "-c:a", "libmp3lame", "-ar", "24000", "-f",
        "psp"}},
      {"NTSC", 1, 6, ".mpg", {"-target", "ntsc-dvd"}},
      {"PAL", 1, 7, ".mpg", {"-target", "pal-dvd"}},
      {"3GP", 1, 8, ".3gp",
       {"-ar", "8000", "-ac", "1", "-c:a", "aac", "-b:a", "12k", "-c:v", "h263", "-s", "176x144", "-r", "12", "-b:v",
        "30k"}},
      {"MP3", 1, 9, ".mp3", {}},
  };
  return lines;
}

// Set by ReadOptions before the workers start and only read afterwards, so the threads share it
// without a lock.
std::string ToolsFolder = QUELLIVO_PROGRAM_DIR;

// Builds the commands through the program's own BuildToolCommand, from a state filled in as for a
// single job. The encoder tab has one command at step 1, the decoder tab one at step 2, and MOV a
// further one at step 3. For MOV, intermediate receives the path of the file between the two
// steps, which the caller removes; for the other lines it is left untouched.
std::vector<std::vector<std::string>> OurCommands(const TLine& line, const std::string& source,
                                                  const std::string& output, std::string& intermediate) {
  TRunState state;
  state.FAppPath = ToolsFolder + "/";
  state.FSourceFile = source;
  state.FOutputFile = output;
  // Stands in for a probe's reading, which this campaign does not take; the MP4 and MPEG-1 lines
  // give ffmpeg the same 850k.
  state.FBitrate = "850";
  state.FStep = line.TabIndex == 0 ? 1 : 2;
  std::vector<std::vector<std::string>> commands;
  commands.push_back(BuildToolCommand(state, line.TabIndex, line.FormatIndex).Arguments);
  if (line.TabIndex == 1 && line.FormatIndex == 3) {
    // Read after the first command is built, and the same state goes on to step 3, so that both
    // steps refer to one intermediate file.
    intermediate = state.FTempFile;
    state.FStep = 3;
    commands.push_back(BuildToolCommand(state, 1, 3).Arguments);
  }
  return commands;
}

// The counterpart of OurCommands. The folder must belong to the calling worker, because the
// intermediate file has a fixed name that parallel runs would otherwise overwrite.
std::vector<std::vector<std::string>> FfmpegCommands(const TLine& line, const std::string& source,
                                                     const std::string& output, const std::string& folder) {
  std::vector<std::string> head = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i"};
  auto make = [&](const std::string& in, std::vector<std::string> middle, const std::string& out) {
    std::vector<std::string> command = head;
    command.push_back(in);
    command.insert(command.end(), middle.begin(), middle.end());
    command.push_back(out);
    return command;
  };
  if (line.TabIndex == 1 && line.FormatIndex == 3) {
    std::string intermediate = folder + "/ffmpeg_intermediate.mp4";
    // The format is forced to AVI although the file is named .mp4; the second step then copies the
    // video and encodes only the sound again.
    return {make(source, {"-c:v", "mpeg4", "-vtag", "FMP4", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "avi"},
                 intermediate),
            make(intermediate, {"-c:v", "copy"}, output)};
  }
  return {make(source, line.Ffmpeg, output)};
}

// ---------------------------------------------------------------------------------------
// Judging

enum class TOutcome { Crash, Hang, Garbage, FailedLeftOutput, FailedClean, Salvaged };
// Indexed by the value of TOutcome, so both lists must keep the same order, and OutcomeCount must
// grow with them.
const char* const OutcomeNames[] = {"crash", "still running after the timeout", "garbage success",
                                    "failed, but left an output", "failed cleanly", "salvaged"};
constexpr int OutcomeCount = 6;

// The defaults also stand for a side that was not run: with --ours-only, ffmpeg's entries keep
// FailedClean, and main must not count them.
struct TResult {
  TOutcome Outcome = TOutcome::FailedClean;
  bool InputModified = false;
  // Stays -1 when the run failed or its output could not be read.
  double OutputSeconds = -1;
  bool HasPictures = false;  // the output holds video packets
  double Seconds = 0;
  std::string Line;  // the last line the tool printed
};

// The text is searched because the exit status is not enough: the undefined behaviour sanitizer by
// default reports a "runtime error:" and lets the program go on, possibly to status 0.
bool SanitizerReport(const std::string& text) {
  return text.find("ERROR: AddressSanitizer") != std::string::npos ||
         text.find("ERROR: LeakSanitizer") != std::string::npos || text.find("runtime error:") != std::string::npos;
}

// Carriage returns separate lines too, since progress output overwrites itself with them:
// "50%\r100%\n" gives "100%". A text of only line ends and blanks gives an empty string.
std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' ')) trimmed.pop_back();
  size_t at = trimmed.find_last_of("\r\n");
  return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

// Takes the longest of the durations stated by the container and its streams. Returns -1 for a
// file without streams or without a single packet, since a header alone may state a length with
// nothing behind it.
double ProbedSeconds(const std::string& path, bool& hasPictures) {
  TProbedFile probed = ProbeWithFfprobe(path);
  const TProbedStream* video = probed.First("video");
  hasPictures = video && video->Number("nb_read_packets") > 0;
  if (probed.Streams.empty()) return -1;
  double longest = probed.Duration();
  for (const auto& stream : probed.Streams) longest = std::max(longest, stream.Number("duration"));
  int packets = 0;
  for (const auto& stream : probed.Streams) packets += static_cast<int>(stream.Number("nb_read_packets"));
  return packets > 0 ? longest : -1;
}

// Runs one side's commands in turn, judges the last one that ran and deletes the output. The
// source is fingerprinted before and after, so a change by any of the steps is noticed whatever
// the outcome.
TResult RunSide(const std::vector<std::vector<std::string>>& commands, const std::string& source,
                const std::string& output, const TMutant& mutant, double timeout) {
  uint64_t before = FileFingerprint(source);
  TResult result;
  TRun run;
  for (const auto& command : commands) {
    run = RunWithTimeout(command, timeout);
    result.Seconds += run.Seconds;
    // Later steps need this one's file, so the first bad end stops the sequence and leaves run
    // holding the step to be judged.
    if (run.TimedOut || run.Signalled || run.ExitCode != 0 || SanitizerReport(run.Text)) break;
  }
  result.InputModified = FileFingerprint(source) != before;
  result.Line = LastLine(run.Text);
  // Tested before the timeout and the exit status: a sanitizer report counts as a crash even if
  // the tool then hung or ended with status 0.
  if (run.Signalled || SanitizerReport(run.Text)) {
    result.Outcome = TOutcome::Crash;
  } else if (run.TimedOut) {
    result.Outcome = TOutcome::Hang;
  } else if (run.ExitCode != 0) {
    result.Outcome = PathExists(output) ? TOutcome::FailedLeftOutput : TOutcome::FailedClean;
  } else {
    result.OutputSeconds = ProbedSeconds(output, result.HasPictures);
    bool tooLong = result.OutputSeconds > mutant.Longest + 5;
    // For 5 readable seconds an output under 1.5 s is too short. At 2 s or less the limit falls to
    // 0 or below and any readable length passes. The separate test for a negative length is still
    // needed: with 0 readable seconds the limit is -1, and the -1 of an unreadable output would
    // not be below it.
    bool tooShort = result.OutputSeconds < 0 || result.OutputSeconds < mutant.Readable * 0.5 - 1;
    result.Outcome = tooLong || tooShort ? TOutcome::Garbage : TOutcome::Salvaged;
  }
  std::error_code ignored;
  // The next task of this worker may use the same name; a leftover would turn its clean failure
  // into one that left an output.
  std::filesystem::remove(output, ignored);
  return result;
}

struct TOptions {
  int Mutants = 48;
  uint64_t Seed = 1;
  // Seconds for each command, not for the whole conversion.
  double Timeout = 60;
  int Jobs = 1;
  std::string Keep;
  std::vector<std::string> LineNames;
  bool Verbose = false;
  bool OursOnly = false;  // ffmpeg's side is not run (a sanitizer build of ours, say)
};

// Each option but the two switches takes the next argument as its value and steps over it. A text
// that is not a number leaves the default, so "--mutants x" still means 48.
TOptions ReadOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string value = i + 1 < argc ? argv[i + 1] : "";
    auto number = [&](auto& target) {
      std::from_chars(value.data(), value.data() + value.size(), target);
      ++i;
    };
    if (name == "--mutants") number(options.Mutants);
    else if (name == "--seed") number(options.Seed);
    else if (name == "--timeout") number(options.Timeout);
    else if (name == "--jobs") number(options.Jobs);
    else if (name == "--tools") ToolsFolder = value, ++i;
    else if (name == "--keep") options.Keep = value, ++i;
    else if (name == "--lines") {
      // The <= lets the part behind the last comma through: "DivX,MOV" yields DivX with at moving
      // to 5, then MOV with at moving to 9, past the size of 8. A name that matches no line
      // selects nothing and gives no message.
      for (size_t at = 0; at <= value.size();) {
        size_t comma = value.find(',', at);
        if (comma == std::string::npos) comma = value.size();
        options.LineNames.push_back(value.substr(at, comma - at));
        at = comma + 1;
      }
      ++i;
    } else if (name == "--verbose") options.Verbose = true;
    else if (name == "--ours-only") options.OursOnly = true;
    else {
      std::fprintf(stderr, "unknown option %s\n", name.c_str());
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options = ReadOptions(argc, argv);
  std::string folder = options.Keep.empty() ? MakeTempFolder("damage_campaign_") : options.Keep;
  std::filesystem::create_directories(folder + "/sources");
  std::filesystem::create_directories(folder + "/mutants");
  std::printf("sources and mutants in %s\n", folder.c_str());
  // Sources already in a --keep folder are used as they are, so after a change to a codec list the
  // old files must be deleted first.
  for (const auto& kind : SourceKinds())
    if (!PathExists(folder + "/sources/" + kind.Name)) MakeSource(folder + "/sources", kind);

  // Mutants: the kinds of damage in turn, each round on sources moved on by one, so that the
  // rounds pair every kind with every source.
  std::mt19937_64 random(options.Seed);
  std::vector<TMutant> mutants;
  // Kinds that do not apply produce nothing, so the attempts are limited to 20 for each mutant
  // wanted, 960 for the default 48; the list may end up shorter.
  for (int n = 0; static_cast<int>(mutants.size()) < options.Mutants && n < options.Mutants * 20; ++n) {
    int kind = n % DamageKinds;
    // Kind 0 meets source 0 at n = 0, source 2 at n = 12 and source 4 at n = 24. Each round moves
    // a kind on by 13 places, which reaches all 11 sources in 11 rounds; with 13 sources it would
    // stay on the same one.
    const TSourceKind& source = SourceKinds()[(n + n / DamageKinds) % SourceKinds().size()];
    TBytes bytes = ReadBytes(folder + "/sources/" + source.Name);
    TMutant mutant;
    std::string damage = Damage(bytes, source.Name, kind, random, mutant, folder + "/sources");
    if (damage.empty()) continue;
    char name[64];
    std::snprintf(name, sizeof name, "m%03zu_", mutants.size());
    mutant.Name = name + std::string(source.Name);
    mutant.Kind = damage;
    WriteBytes(folder + "/mutants/" + mutant.Name, bytes);
    // Measured on the written file, since ffprobe reads from disk. This can only lower the limit
    // that Damage set.
    mutant.Readable = PacketSeconds(folder + "/mutants/" + mutant.Name, mutant.Readable);
    mutants.push_back(mutant);
  }

  std::vector<const TLine*> lines;
  for (const auto& line : Lines())
    if (options.LineNames.empty() ||
        std::find(options.LineNames.begin(), options.LineNames.end(), line.Name) != options.LineNames.end())
      lines.push_back(&line);

  struct TTask {
    size_t Mutant;
    const TLine* Line;
    bool Ours;
  };
  std::vector<TTask> tasks;
  // Ours goes to each even index and ffmpeg's run of the same mutant and line right behind it. The
  // summary reads results in such pairs, so both are listed even with --ours-only.
  for (size_t m = 0; m < mutants.size(); ++m)
    for (const TLine* line : lines)
      for (bool ours : {true, false}) tasks.push_back({m, line, ours});
  // Sized before the threads start and never resized, so each worker can write its own element
  // without a lock.
  std::vector<TResult> results(tasks.size());
  std::atomic<size_t> next{0};
  std::mutex printMutex;
  auto worker = [&](int id) {
    // The atomic increment hands each index to exactly one worker; a worker stops when it draws
    // one past the end.
    for (size_t t; (t = next++) < tasks.size();) {
      const TTask& task = tasks[t];
      if (!task.Ours && options.OursOnly) continue;
      const TMutant& mutant = mutants[task.Mutant];
      std::string source = folder + "/mutants/" + mutant.Name;
      // One folder per worker keeps equal output names of parallel runs apart.
      std::string work = folder + "/work" + std::to_string(id);
      std::filesystem::create_directories(work);
      std::string output = work + "/out " + (task.Ours ? "ours" : "ffmpeg") + task.Line->Extension;
      std::string intermediate;
      auto commands = task.Ours ? OurCommands(*task.Line, source, output, intermediate)
                                : FfmpegCommands(*task.Line, source, output, work);
      results[t] = RunSide(commands, source, output, mutant, options.Timeout);
      if (!intermediate.empty()) std::filesystem::remove(intermediate);
      // Does nothing when the file is absent, as after any line but ffmpeg's MOV.
      std::filesystem::remove(work + "/ffmpeg_intermediate.mp4");
      if (options.Verbose) {
        std::lock_guard lock(printMutex);
        std::printf("%-22s %-28s %-6s %-6s %-28s %6.1fs out %6.1fs  %s\n", mutant.Name.c_str(), mutant.Kind.c_str(),
                    task.Line->Name, task.Ours ? "ours" : "ffmpeg", OutcomeNames[static_cast<int>(results[t].Outcome)],
                    results[t].Seconds, results[t].OutputSeconds, results[t].Line.substr(0, 160).c_str());
        std::fflush(stdout);
      }
    }
  };
  std::vector<std::thread> workers;
  // A --jobs of 0 or less still starts one worker.
  for (int i = 0; i < std::max(1, options.Jobs); ++i) workers.emplace_back(worker, i);
  // The summary below reads the results without a lock, which is allowed only once all workers
  // have ended.
  for (auto& thread : workers) thread.join();

  // The table, and where the two sides differ.
  int counts[2][OutcomeCount] = {};
  int modified[2] = {};
  int oursOnly = 0, ffmpegOnly = 0;
  int withoutPictures[2] = {};  // salvaged by a video line, but with sound only
  std::map<std::string, int> ourReasons;
  for (size_t t = 0; t < tasks.size(); t += 2) {
    const TResult& ours = results[t];
    const TResult& ffmpeg = results[t + 1];
    bool videoLine = std::string(tasks[t].Line->Name) != "MP3";
    withoutPictures[0] += videoLine && ours.Outcome == TOutcome::Salvaged && !ours.HasPictures;
    withoutPictures[1] += videoLine && ffmpeg.Outcome == TOutcome::Salvaged && !ffmpeg.HasPictures;
    counts[0][static_cast<int>(ours.Outcome)]++;
    modified[0] += ours.InputModified;
    // Everything below needs ffmpeg's result, which here would be an untouched default and count
    // as a clean failure.
    if (options.OursOnly) continue;
    counts[1][static_cast<int>(ffmpeg.Outcome)]++;
    modified[1] += ffmpeg.InputModified;
    bool oursSalvaged = ours.Outcome == TOutcome::Salvaged, ffmpegSalvaged = ffmpeg.Outcome == TOutcome::Salvaged;
    if (oursSalvaged && !ffmpegSalvaged) oursOnly++;
    if (ffmpegSalvaged && !oursSalvaged) {
      ffmpegOnly++;
      std::string reason = ours.Line;
      // Cuts the message after its last ": ", so that "clip.avi: Invalid data" and the same error
      // on another file are counted together as "Invalid data".
      size_t colon = reason.rfind(": ");
      if (colon != std::string::npos) reason = reason.substr(colon + 2);
      ourReasons[OutcomeNames[static_cast<int>(ours.Outcome)] + std::string(": ") + reason]++;
      std::printf("ffmpeg salvaged, ours did not: %s (%s) on %s: %s\n", mutants[tasks[t].Mutant].Name.c_str(),
                  mutants[tasks[t].Mutant].Kind.c_str(), tasks[t].Line->Name, ours.Line.c_str());
    }
  }
  std::printf("\n%zu mutants x %zu lines = %zu runs per side, timeout %.0f s\n\n", mutants.size(), lines.size(),
              tasks.size() / 2, options.Timeout);
  std::printf("| outcome | ours | ffmpeg |\n|---|---|---|\n");
  for (int o = 0; o < OutcomeCount; ++o) std::printf("| %s | %d | %d |\n", OutcomeNames[o], counts[0][o], counts[1][o]);
  std::printf("| input modified | %d | %d |\n", modified[0], modified[1]);
  std::printf("\nof the salvaged, video lines with sound only (no picture decodable): ours %d, ffmpeg %d\n",
              withoutPictures[0], withoutPictures[1]);
  std::printf("\nsalvaged by ours only: %d, by ffmpeg only: %d\n", oursOnly, ffmpegOnly);
  for (const auto& [reason, count] : ourReasons) std::printf("  %4d  %s\n", count, reason.c_str());
  if (options.Keep.empty()) RemoveTree(folder);
  // The status is 0 however the runs ended; the findings are in the printed table alone.
  return 0;
}
