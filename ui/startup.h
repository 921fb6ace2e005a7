#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

// The program's own command line, once Qt has taken out the options it knows (such as
// -platform): files to add to the lists, "--" before a file whose name begins with "-".
struct TProgramArguments {
  std::vector<std::string> Files;  // absolute, in the order given
  std::string Error;               // set when the line is not understood: nothing is opened
};
// currentDir: the folder relative file names are taken from.
TProgramArguments ParseProgramArguments(const std::vector<std::string>& arguments, const std::string& currentDir);

// The program's start-up: the application object titled "Quellivo", the window (with the
// files of the command line added to its lists) and the event loop until the window closes,
// or a signal that ends programs closes it (quit_signals.h).
// --help and --version print their text and end it before anything of Qt's GUI starts
// (command_line.h). A command line that is not understood ends it at once with one line on standard error and
// status 2. onShown, when given, runs once the window has first been painted (the start-up
// benchmark measures up to that moment).
int RunProgram(int& argc, char** argv, const std::function<void(QWidget&)>& onShown = nullptr);
