#include "job_count.h"

#include "output_formats.h"

#include <sched.h>

#include <algorithm>
#include <string_view>

namespace {

// What one job of x264's or libvpx's routes keeps busy on a machine with cores to spare: on
// small pictures their threads wait on each other beyond a few.
constexpr int SelfThreadedJobCores = 4;

}  // namespace

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

int CoresPerJob(int tabIndex, int formatIndex, int cores) {
  if (tabIndex != DecoderTabIndex) return 1;
  const TOutputFormat* format = FindDecoderFormat(formatIndex);
  const std::string_view name = format ? format->ShortName : "";
  if (name == "h264" || name == "webm") return std::clamp(cores, 1, SelfThreadedJobCores);
  return 1;
}

int AutoJobCount(int tabIndex, int formatIndex, int files) {
  return JobCount(tabIndex, formatIndex, files, UsableCores());
}

int JobCount(int tabIndex, int formatIndex, int files, int cores) {
  cores = std::max(1, cores);
  const int jobs = cores / CoresPerJob(tabIndex, formatIndex, cores);
  return std::clamp(jobs, 1, std::max(1, files));
}
