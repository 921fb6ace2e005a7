#include "startup.h"
#include "tool_supervisor.h"

// The files given on the command line go into the lists; Qt's own options (such as -platform)
// are Qt's.
int main(int argc, char** argv) {
  ResetChildSignal();  // before any tool can be started
  return RunProgram(argc, argv);
}
