// GoogleTest main for the window's tests: one QApplication on the offscreen platform.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // No session bus: the windows' runs tell no desktop the tests may be run in (notifications,
  // docks' progress). ui_desktop_bus_tests brings a private bus of its own.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quellivo-tests/bus", 1);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quellivo"));
  // Tests close windows and go on; closing one must not end the application.
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
