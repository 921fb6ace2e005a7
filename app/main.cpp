#include "startup.h"

// Quellivo takes no command-line arguments; Qt's own (such as -platform) still apply.
int main(int argc, char** argv) { return RunProgram(argc, argv); }
