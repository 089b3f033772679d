#include <QCoreApplication>
#include <gtest/gtest.h>

// Core and util tests: an event loop, and no window system to lean on.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
