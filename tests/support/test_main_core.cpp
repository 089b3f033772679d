#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Core and util tests: an event loop, and no window system to lean on.
int main(int argc, char** argv) {
  // The user's own settings are not for tests to read or change: each test
  // program, and each program it runs, keeps its own, empty at its start.
  QTemporaryDir settings;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
