#include "tool_commands.h"

#include <string>
#include <vector>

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

TToolCommand FirstTool(const TRunState& state, const std::string& target, const std::string& options) {
  return TCommandBuilder()
      .Quoted(state.FAppPath + FirstToolFileName)
      .Text(" ")
      .Quoted(state.FSourceFile)
      .Text(" -o ")
      .Quoted(target)
      .Text(options)
      .Finish(1);
}

TToolCommand SecondTool(const TRunState& state, const std::string& input, const std::string& options,
                        bool withOutput) {
  TCommandBuilder builder;
  builder.Quoted(state.FAppPath + SecondToolFileName).Text(" -i ").Quoted(input).Text(options);
  if (withOutput) builder.Quoted(state.FOutputFile);
  return builder.Finish(2);
}

TToolCommand DecoderConversion(TRunState& state, int formatIndex) {
  switch (formatIndex) {
    case 0:
      if (state.FBitrate.empty()) state.FBitrate = "1000";
      return SecondTool(state, state.FSourceFile, " -y -vcodec mpeg4 -b " + state.FBitrate + "kb ", true);
    case 1:
      // Without a bitrate the option would read "-b k", which no run can accept: the
      // MPEG-1 route gets the MP4 route's default.
      if (state.FBitrate.empty()) state.FBitrate = "1000";
      return SecondTool(state, state.FSourceFile,
                        " -y -vcodec mpeg1video -ar 48000 -b " + state.FBitrate + "k -acodec mp2 ", true);
    case 2:
      return FirstTool(state, state.FOutputFile, " -oac mp3lame -lameopts preset=128 -ovc xvid -xvidencopts pass=1");
    case 3:
      state.FTempFile = GetUniqueTempFileName(ChangeFileExt(ExtractFileName(state.FSourceFile), ".mp4"));
      return FirstTool(state, state.FTempFile, " -oac mp3lame -lameopts preset=128 -ovc lavc -lavcopts vcodec=mpeg4");
    case 4:
      return FirstTool(state, state.FOutputFile,
                       " -of lavf -lavfopts format=asf -ovc lavc -lavcopts vcodec=wmv2 -oac lavc -lavcopts "
                       "acodec=wmav2");
    case 5:
      return FirstTool(state, state.FOutputFile,
                       " -vf pp=lb -ovc lavc -lavcopts aglobal=1:vglobal=1:vcodec=mpeg4:acodec=aac -lavfopts "
                       "format=psp -ofps 30000/1001 -af lavcresample=24000 -vf harddup -of lavf -oac mp3lame");
    case 6:
      return SecondTool(state, state.FSourceFile, " -y -target ntsc-dvd ", true);
    case 7:
      return SecondTool(state, state.FSourceFile, " -y -target pal-dvd ", true);
    case 8:
      return SecondTool(state, state.FSourceFile,
                        " -y -ar 8000 -ac 1 -acodec libfaac -vcodec h263 -s 176x144 -r 12 -b 30 -ab 12 ", true);
    case 9:
      return SecondTool(state, state.FSourceFile, " -y ", true);
    default:
      return {};
  }
}

}  // namespace

TToolCommand BuildToolCommand(TRunState& state, int tabIndex, int formatIndex) {
  state.FToolKind = 0;
  TToolCommand command;
  if (tabIndex == 0) {
    command = FirstTool(state, state.FOutputFile,
                        " -srate 32000 -stereo 0 -oac mp3lame -lameopts mode=2:cbr:br=128 -ovc lavc -ffourcc DX50 "
                        "-lavcopts vcodec=mpeg4 -ofps 24000/1001");
  } else if (tabIndex == 1 && state.FStep == 1) {
    command = SecondTool(state, state.FSourceFile, "", false);
  } else if (tabIndex == 1 && state.FStep == 2) {
    command = DecoderConversion(state, formatIndex);
  } else if (tabIndex == 1 && state.FStep == 3) {
    if (formatIndex == 3) {
      command = SecondTool(state, state.FTempFile, " -y -vcodec copy ", true);
    } else {
      command.ToolKind = 2;  // the second tool's step, with nothing to run for this format
    }
  }
  state.FToolKind = command.ToolKind;
  return command;
}

std::string StatusLineText(const TRunState& state, int formatIndex) {
  std::string text = "convert to \"" + ExtractFileName(state.FOutputFile) + "\"";
  if (state.FStep > 1 && formatIndex == 3) text += " [step: " + std::to_string(state.FStep - 1) + "]";
  return text;
}
