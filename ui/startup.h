#pragma once

#include <functional>

class QWidget;

// The program's start-up: the application object titled "Quellivo", the window and the
// event loop until the window closes, or a signal that ends programs closes it (quit_signals.h). onShown, when given, runs once the window has first
// been painted (the start-up benchmark measures up to that moment).
int RunProgram(int& argc, char** argv, const std::function<void(QWidget&)>& onShown = nullptr);
