// Starts Quellivo exactly as the program does and, once the window has first been painted,
// prints "shown <resident kB>" on standard output and quits. Run by window_startup_bench.
#include "startup.h"

#include <QCoreApplication>
#include <QWidget>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    long kilobytes = 0;
    for (const char c : line) {
      if (c >= '0' && c <= '9') kilobytes = kilobytes * 10 + (c - '0');
    }
    return kilobytes;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  return RunProgram(argc, argv, [](QWidget&) {
    std::printf("shown %ld\n", ResidentKilobytes());
    std::fflush(stdout);
    QCoreApplication::quit();
  });
}
