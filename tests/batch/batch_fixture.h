#pragma once

// quellivo-batch run for real, as a separate process, in a program folder of its own that holds
// fake tools (shell scripts written at test time): what the batch suites share.
#include "batch_process.h"

#include "engine_harness.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

// The first tool: a status line, the output, a last status line.
inline const std::string EncoderBody =
    "printf '%s\\r' '   12f ( 50%) 30.00fps'\n"
    "head -c 1000 /dev/zero > \"$out\"\n"
    "printf '%s\\n' '   24f (100%) 30.00fps'\n";

// The second tool: the probe describes the source; a conversion writes its output.
inline const std::string SecondToolBody =
    "if [ $# -eq 2 ]; then\n"
    "  printf '%s\\n' '  Duration: 00:01:23.45, start: 0.000000, bitrate: 850 kb/s'\n"
    "  printf '%s\\n' 'At least one output file must be specified'\n"
    "  exit 1\n"
    "fi\n"
    "printf '%s\\r' 'frame=   10 fps=0 q=2.0 size=     100kB time=41.50 bitrate= 404.3kbits/s'\n"
    "head -c 2000 /dev/zero > \"$out\"\n";

// A tool that fails on sources named *bad*: progress, then its reason on two lines.
inline const std::string FailOnBad =
    "case \"$1\" in *bad*)\n"
    "  printf '%s\\r' '    5f ( 10%) '\n"
    "  printf '\\n%s\\n%s\\n' 'bad.avi: damaged frame at 00:00:01' 'Error while decoding stream'\n"
    "  exit 1;;\n"
    "esac\n";

class Batch : public ::testing::Test {
protected:
  void SetUp() override {
    // The program in the fake tools' folder: it must find its tools beside itself.
    Program = Tools.Folder.Path + "quellivo-batch";
    std::filesystem::copy_file(QUELLIVO_BATCH_PROGRAM, Program);
    Tools.SetTool(1, EncoderBody);
    Tools.SetTool(2, SecondToolBody);
  }

  std::string Source(const std::string& name) {
    WriteTextFile(Sources.Path + name, "not really a video");
    return Sources.Path + name;
  }

  TBatchResult Run(const std::vector<std::string>& arguments, const std::string& workDir = {}) {
    TBatchProcess process(Program, arguments, workDir.empty() ? Sources.Path : workDir, {{"TMPDIR", Temp.Path}});
    return process.Finish();
  }

  std::set<std::string> OutputFiles() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Output.Path)) names.insert(entry.path().filename());
    return names;
  }

  TFakeTools Tools;
  TTempDir Sources, Output, Temp;
  std::string Program;
};
