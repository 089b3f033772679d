// The working folder is taken as the system gives it, byte for byte: a folder
// whose name is not valid UTF-8 is where the links, tables and captures go,
// not some re-encoded twin of it.
#include <gtest/gtest.h>

#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/program.h"
#include "support/pty_fixture.h"

using msmtest::PtyApp;
using msmtest::PtyDevice;
using msmtest::ScratchFolder;

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(WorkingFolder, AFolderNameThatIsNotUtf8IsUsedAsItIs) {
  ScratchFolder scratch;
  const std::string folder = scratch.path() + "caf\xe9 dir/";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  PtyDevice device(folder, 1);
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(folder.c_str()), 0);
  {
    msm::Program program(msm::Program::Options{});
    program.start();
    EXPECT_EQ(program.engine().workingFolder(), folder);
    EXPECT_TRUE(exists(folder + "COM10"));
    EXPECT_EQ(program.engine().status(0).caption, "PORT OPEN");
    // The application sets its speed: the table file is saved beside it.
    PtyApp app(folder + "COM10");
    ASSERT_TRUE(app.isOpen());
    ASSERT_TRUE(app.setBaud(19200));
    ASSERT_TRUE(QTest::qWaitFor([&] { return exists(folder + "VAZEDEV.CFG"); }, 2000));
    program.engine().setCaptureName("log");
    ASSERT_TRUE(program.engine().startCapture(nullptr));
    EXPECT_TRUE(exists(folder + "log.LOG"));
    program.shutdown();
  }
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_FALSE(exists(folder + "COM10"));
  // Nothing was made in the folder whose name a UTF-8 round trip would give.
  EXPECT_FALSE(exists(scratch.path() + "caf\xef\xbf\xbd dir"));
}

}  // namespace
