#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// Every output the program can make, in one table: the decoder tab's formats in the order of
// their radio items, and the encoder tab's single route described the same way. The window's
// radio items, the output names, the tool commands and the poll cycle's step changes all read
// it, so a new format is one new row here (plus the tool support its options need).

inline constexpr int EncoderTabIndex = 0;  // "DivX Encoder"
inline constexpr int DecoderTabIndex = 1;  // "DivX Decoder"

inline constexpr uint32_t FirstToolKind = 1;   // velquin1.dll, MEncoder's syntax
inline constexpr uint32_t SecondToolKind = 2;  // velquin2.dll, an older FFmpeg's syntax

// Stands for the run state's bitrate in a step's options; an empty bitrate becomes
// DefaultBitrate first, and the run state keeps it.
inline constexpr std::string_view BitrateField = "{bitrate}";
inline constexpr const char* DefaultBitrate = "1000";

// One tool run of a route. The command line is, with every path in double quotes:
//   first tool:  tool + " " + input + " -o " + target + Options
//   second tool: tool + " -i " + input + Options + target   (the probe: tool + " -i " + source)
// where input is the source, or the intermediate file when ReadsIntermediate, and target is
// the output file, or a new intermediate file when IntermediateEnding is set.
struct TRouteStep {
  uint32_t ToolKind = 0;                     // 0: no step (an unused slot of a row)
  const char* Options = "";                  // exactly as the tool gets it, spaces included
  const char* IntermediateEnding = nullptr;  // writes a new intermediate file named so in the temporary folder
  bool ReadsIntermediate = false;            // reads the intermediate file the step before wrote
  bool Probe = false;                        // the second tool on the source alone: duration and bitrate

  bool WritesIntermediate() const { return IntermediateEnding != nullptr; }
};

// The most steps a format's own route takes (the decoder's probe not counted).
inline constexpr size_t MaxFormatSteps = 2;

// The window's translations know each format's name in this context.
inline constexpr const char* FormatNameContext = "TOutputFormat";

struct TOutputFormat {
  const char* ShortName;  // how a command names the format ("mp4", "dvd-pal", ...)
  const char* ItemText;   // the radio item's text, in English; the encoder route has none
  const char* Ending;     // appended to the source's name without its extension
  std::array<TRouteStep, MaxFormatSteps> Steps;  // in order; the unused slots at the end have ToolKind 0

  size_t StepCount() const;
};

// Decoder step numbers (the run state's FStep): every decoder job first runs the probe, then
// its format's steps from step 2 on. Step 3 belongs to the second tool on every route, but
// only a route with a second step of its own gives it something to run.
inline constexpr int ProbeStep = 1;
inline constexpr int StreamCopyStep = 3;

// The decoder formats, radio item index = position.
std::span<const TOutputFormat> DecoderFormats();
// nullptr for an index outside the table.
const TOutputFormat* FindDecoderFormat(int formatIndex);
// The radio item index of a short name; nullopt for a name not in the table.
std::optional<int> DecoderFormatIndex(std::string_view shortName);

// The encoder tab's route: one step with the first tool.
const TOutputFormat& EncoderFormat();

// The step a job takes at step number `step` on a tab with a format, or nullptr when there is
// none. The encoder tab has one step, whatever the step number; the decoder tab's step 1 is the
// probe whatever the format.
const TRouteStep* FindRouteStep(int tabIndex, int formatIndex, int step);
