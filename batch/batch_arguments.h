#pragma once

#include <string>
#include <vector>

// What a quellivo-batch command line asks for.
enum class TBatchAction { Convert, ListFormats, Help, Version };

struct TBatchArguments {
  TBatchAction Action = TBatchAction::Convert;
  int TabIndex = -1;               // EncoderTabIndex for --encode, DecoderTabIndex for --decode
  int FormatIndex = 0;             // --decode: the format's row of DecoderFormats()
  std::string OutputDir;           // --to as given; empty for the current folder
  int Jobs = 0;                    // --jobs: files converted at once; 0 for auto (AutoJobCount)
  std::vector<std::string> Files;  // in the order given
  std::string Error;               // bad usage, and why; empty when the line is sound
};

// Options may stand anywhere among the files ("--" ends them); "--opt=value" is also read.
// --help, --version and --list-formats win over everything else on the line. A folder among
// the files stands for its videos, as ExpandFolders gives them.
TBatchArguments ParseBatchArguments(const std::vector<std::string>& arguments);

// Puts in each folder's place the videos below it of the kinds its mode takes (--encode: the
// encoder tab's, --decode: any video), sorted by path, as a drop onto the window's list adds
// them; their names are the folder as given with their path inside it. Sets Error when a
// folder cannot be read, or when folders were given and none of them holds a video.
void ExpandFolders(TBatchArguments& arguments);

std::string UsageText();       // --help
std::string VersionText();     // --version
std::string FormatListText();  // --list-formats: one line per row of the format table
