// Plays either tool for the dead-time benchmark. Appends "start <ns>" and "end <ns>"
// (CLOCK_MONOTONIC, shared by all processes) to $QUELLIVO_BENCH_LOG, works a random
// 10-90 ms so its end falls anywhere between two polls, writes its output and a last line.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

long long NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void Log(const char* what) {
  const char* path = std::getenv("QUELLIVO_BENCH_LOG");
  if (!path) return;
  const std::string line = std::string(what) + " " + std::to_string(NowNs()) + "\n";
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

void Say(const char* text) { (void)!::write(STDOUT_FILENO, text, std::strlen(text)); }

}  // namespace

int main(int argc, char** argv) {
  Log("start");
  std::string output;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-o") == 0) output = argv[i + 1];
  if (output.empty() && argc > 3) output = argv[argc - 1];
  const bool probe = argc == 3 && std::strcmp(argv[1], "-i") == 0;

  std::srand(static_cast<unsigned>(NowNs() ^ ::getpid()));
  const long workMs = 10 + std::rand() % 81;
  if (probe) {
    Say("Input #0, avi:\n  Duration: 00:00:10.00, start: 0.000000, bitrate: 500 kb/s\n");
  } else {
    Say("    5f ( 50%) 30.00fps\r");
  }
  const timespec pause{0, workMs * 1000000L};
  nanosleep(&pause, nullptr);
  if (!output.empty()) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, "x", 1);
      ::close(fd);
    }
    Say("   10f (100%) 30.00fps\n");
  } else {
    Say("At least one output file must be specified\n");
  }
  Log("end");
  return probe ? 1 : 0;
}
