#pragma once

#include <optional>

// --help and --version (-h, -v), answered before any window opens, so they need no display:
// the text is printed to standard output and the status to exit with returned. Nothing when the
// command line asks for neither before "--" (after it, "--help" is a file's name).
std::optional<int> AnswerInfoOptions(int argc, char** argv);
