// Starts Quellivo exactly as the program does, with the command line it is given, and once the
// window has first been painted prints what it shows and quits: "tab N", then one line per row
// of each list, "encoder PATH" or "decoder PATH" (a "*" after the word when the row is the
// selected one). Run by ui_startup_tests.
#include "divx_unit.h"
#include "startup.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
  return RunProgram(argc, argv, [](QWidget& window) {
    auto& form = dynamic_cast<TDivXForm&>(window);
    std::printf("tab %d\n", form.TabIndex());
    for (auto [name, list] : {std::pair{"encoder", &form.DivXList()}, std::pair{"decoder", &form.VideoList()}}) {
      for (int row = 0; row < list->Count(); ++row)
        std::printf("%s%s %s\n", name, row == list->SelectedRow() ? "*" : "", list->Caption(row).c_str());
    }
    std::fflush(stdout);
    QCoreApplication::quit();
  });
}
