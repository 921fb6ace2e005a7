// libFuzzer entry over every parser of the tools' text (built only with Clang):
//   cmake -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DQUELLIVO_BUILD_UI=OFF && cmake --build build-fuzz
//   build-fuzz/tests/engine/parsers_fuzz -max_total_time=60
#include "output_parsing.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  PosFrom(text.substr(0, 3), text, size % 7 + 1);
  ParseMencoderProgress(text);
  for (const uint32_t duration : {0u, 1u, 83u, UINT32_MAX}) ParseFfmpegProgress(text, duration, 0, 100);
  ParseFfmpegProgress(text, 7, INT32_MIN, INT32_MAX);

  std::vector<std::string> lines;
  uint32_t duration = 0;
  std::string bitrate;
  ParseProbeText(text.substr(0, size / 2), lines, duration, bitrate);
  ParseProbeText(text.substr(size / 2), lines, duration, bitrate);

  int32_t value = 0;
  TryReadInteger(text, value);
  ReadTimeOfDay(text);
  RoundHalfEven(ReadDecimal(text));
  return 0;
}
