#include "tool_commands.h"

#include <string>
#include <vector>

#include "output_formats.h"
#include "output_naming.h"

namespace {

// A command assembled from pieces: a quoted piece (a path) is one argument whatever it
// holds; plain text is split into arguments at its spaces, exactly as it is written.
class TCommandBuilder {
public:
  TCommandBuilder& Quoted(const std::string& path) {
    FLine += '"';
    FLine += path;
    FLine += '"';
    FCurrent += path;
    FHasCurrent = true;
    return *this;
  }
  TCommandBuilder& Text(const std::string& text) {
    FLine += text;
    for (const char c : text) {
      if (c == ' ') {
        Flush();
      } else {
        FCurrent += c;
        FHasCurrent = true;
      }
    }
    return *this;
  }
  TToolCommand Finish(uint32_t toolKind) {
    Flush();
    TToolCommand command;
    command.ToolKind = toolKind;
    command.Arguments = std::move(FArguments);
    command.CommandLine = std::move(FLine);
    return command;
  }

private:
  void Flush() {
    if (FHasCurrent) FArguments.push_back(std::move(FCurrent));
    FCurrent.clear();
    FHasCurrent = false;
  }
  std::string FLine;
  std::vector<std::string> FArguments;
  std::string FCurrent;
  bool FHasCurrent = false;
};

TToolCommand FirstTool(const TRunState& state, const std::string& input, const std::string& target,
                       const std::string& options) {
  return TCommandBuilder()
      .Quoted(state.FAppPath + FirstToolFileName)
      .Text(" ")
      .Quoted(input)
      .Text(" -o ")
      .Quoted(target)
      .Text(options)
      .Finish(FirstToolKind);
}

TToolCommand SecondTool(const TRunState& state, const std::string& input, const std::string& options,
                        const std::string* target) {
  TCommandBuilder builder;
  builder.Quoted(state.FAppPath + SecondToolFileName).Text(" -i ").Quoted(input).Text(options);
  if (target) builder.Quoted(*target);
  return builder.Finish(SecondToolKind);
}

// A step's options with the bitrate put in; a step that needs one and has none gets the
// default, which the run state keeps.
std::string StepOptions(TRunState& state, const TRouteStep& step) {
  std::string options = step.Options;
  const size_t field = options.find(BitrateField);
  if (field == std::string::npos) return options;
  // Without a default the MPEG-1 option would read "-b k", which no run can accept.
  if (state.FBitrate.empty()) state.FBitrate = DefaultBitrate;
  return options.replace(field, BitrateField.size(), state.FBitrate);
}

TToolCommand StepCommand(TRunState& state, const TRouteStep& step) {
  if (step.Probe) return SecondTool(state, state.FSourceFile, "", nullptr);
  const std::string options = StepOptions(state, step);
  if (step.WritesIntermediate())
    state.FTempFile =
        GetUniqueTempFileName(ChangeFileExt(ExtractFileName(state.FSourceFile), step.IntermediateEnding));
  const std::string& input = step.ReadsIntermediate ? state.FTempFile : state.FSourceFile;
  const std::string& target = step.WritesIntermediate() ? state.FTempFile : state.FOutputFile;
  if (step.ToolKind == FirstToolKind) return FirstTool(state, input, target, options);
  return SecondTool(state, input, options, &target);
}

}  // namespace

TToolCommand BuildToolCommand(TRunState& state, int tabIndex, int formatIndex) {
  state.FToolKind = 0;
  TToolCommand command;
  if (const TRouteStep* step = FindRouteStep(tabIndex, formatIndex, state.FStep)) {
    command = StepCommand(state, *step);
  } else if (tabIndex == DecoderTabIndex && state.FStep == StreamCopyStep) {
    command.ToolKind = SecondToolKind;  // the second tool's step, with nothing to run for this format
  }
  state.FToolKind = command.ToolKind;
  return command;
}
