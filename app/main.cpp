#include "startup.h"

// The files given on the command line go into the lists; Qt's own options (such as -platform)
// are Qt's.
int main(int argc, char** argv) { return RunProgram(argc, argv); }
