// Watching for a path to come back, on real folders, links and ptys.
#include "core/path_watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "support/as_nobody.h"
#include "support/pty_fixture.h"

using msm::PathWatch;
using msm::WatchPoint;
using msm::watchPointsFor;
using namespace msmtest;

namespace msm {
// gtest finds this printer by argument-dependent lookup, so it has to sit in WatchPoint's
// namespace; failures then show each point as folder | name.
void PrintTo(const WatchPoint& p, std::ostream* os) { *os << p.folder << " | " << p.name; }
}  // namespace msm

namespace {

// A failed ASSERT in these helpers returns only from the helper, so the case goes on and its later
// checks fail as well.
void makeFolder(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }
void makeFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  std::fclose(f);
}
// symlink() does not need its target to exist, so dangling links stand for devices not there yet.
void makeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

// The folder without its trailing '/', as the points name it.
std::string bare(const std::string& folder) { return folder.substr(0, folder.size() - 1); }

// expected takes the scratch folder because its path differs on each run.
struct PointsCase {
  const char* name;
  std::function<void(const std::string& f)> make;  // f ends in '/'
  std::string path;                                // under f
  std::function<std::vector<WatchPoint>(const std::string& f)> expected;
};

// Points are (folder, name) pairs along the path and each link target after it. Link text is
// joined as written, not normalized, so a relative link gives folders like sub/../dev.
TEST(WatchPoints, FollowTheLinksAndStopAtTheFirstMissingFolder) {
  const std::vector<PointsCase> cases{
      {"a file in its folder", [](const std::string& f) { makeFile(f + "tty0"); }, "tty0",
       [](const std::string& f) {
         return std::vector<WatchPoint>{{bare(f), "tty0"}};
       }},
      {"nothing there yet", [](const std::string&) {}, "COM3",
       [](const std::string& f) {
         return std::vector<WatchPoint>{{bare(f), "COM3"}};
       }},
      {"a link to a device in another folder",
       [](const std::string& f) {
         makeFolder(f + "dev");
         makeLink(f + "dev/ttyUSB0", f + "COM3");
       },
       "COM3",
       [](const std::string& f) {
         return std::vector<WatchPoint>{{bare(f), "COM3"}, {f + "dev", "ttyUSB0"}};
       }},
      {"a relative link counts from its own folder",
       [](const std::string& f) {
         makeFolder(f + "sub");
         makeLink("../dev/tty1", f + "sub/COM3");
         makeFolder(f + "dev");
       },
       "sub/COM3",
       [](const std::string& f) {
         return std::vector<WatchPoint>{{f + "sub", "COM3"}, {f + "sub/../dev", "tty1"}};
       }},
      {"a link into folders that are not there: the first missing one",
       [](const std::string& f) { makeLink(f + "serial/by-id/usb-1", f + "COM3"); }, "COM3",
       [](const std::string& f) {
         // serial is missing, so the walk ends with a point on its parent for serial, and by-id
         // and usb-1 give no points.
         return std::vector<WatchPoint>{{bare(f), "COM3"}, {bare(f), "serial"}};
       }},
      {"a chain of links",
       [](const std::string& f) {
         makeFolder(f + "by-id");
         makeFolder(f + "dev");
         makeLink(f + "by-id/usb-1", f + "COM3");
         makeLink("../dev/ttyUSB0", f + "by-id/usb-1");
       },
       "COM3",
       [](const std::string& f) {
         return std::vector<WatchPoint>{
             {bare(f), "COM3"}, {f + "by-id", "usb-1"}, {f + "by-id/../dev", "ttyUSB0"}};
       }},
      {"links in a loop end",
       [](const std::string& f) {
         makeLink(f + "b", f + "a");
         makeLink(f + "a", f + "b");
       },
       "a",
       [](const std::string& f) {
         // a leads to b and b back to a; the walk ends after b instead of going round again.
         return std::vector<WatchPoint>{{bare(f), "a"}, {bare(f), "b"}};
       }},
      {"a folder under the path's own name is missing", [](const std::string&) {}, "gone/deeper/COM3",
       [](const std::string& f) {
         // The path's own folders are walked too: gone is missing, so deeper and COM3 give no
         // points.
         return std::vector<WatchPoint>{{bare(f), "gone"}};
       }},
  };
  for (const PointsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case keeps one case's links out of the next.
    ScratchFolder folder;
    c.make(folder.path());
    EXPECT_EQ(watchPointsFor(folder.file(c.path)), c.expected(folder.path()));
  }
}

// A change that makes the path come back, after a start that leaves it away.
struct ChangeCase {
  const char* name;
  std::function<void(const std::string& f)> before;
  std::function<void(const std::string& f)> change;
};

// Each before() leaves COM3 missing, dangling or unusable; each change() must raise changed within
// a second.
TEST(PathWatch, EveryWayAPathComesBackIsHeard) {
  const std::vector<ChangeCase> cases{
      {"the link appears", [](const std::string&) {},
       [](const std::string& f) { makeLink("/dev/null", f + "COM3"); }},
      {"a link is renamed into place", [](const std::string& f) { makeLink("/dev/null", f + ".COM3.tmp"); },
       [](const std::string& f) { ASSERT_EQ(::rename((f + ".COM3.tmp").c_str(), (f + "COM3").c_str()), 0); }},
      {"the link's target appears in its own folder",
       [](const std::string& f) {
         makeFolder(f + "dev");
         makeLink(f + "dev/ttyUSB0", f + "COM3");
       },
       [](const std::string& f) { makeFile(f + "dev/ttyUSB0"); }},
      {"the target's mode changes",
       [](const std::string& f) {
         makeFolder(f + "dev");
         makeFile(f + "dev/ttyUSB0");
         ::chmod((f + "dev/ttyUSB0").c_str(), 0);
         makeLink(f + "dev/ttyUSB0", f + "COM3");
       },
       [](const std::string& f) { ASSERT_EQ(::chmod((f + "dev/ttyUSB0").c_str(), 0660), 0); }},
      {"the missing folder of the target appears",
       [](const std::string& f) { makeLink(f + "serial/by-id/usb-1", f + "COM3"); },
       [](const std::string& f) { makeFolder(f + "serial"); }},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    c.before(folder.path());
    PathWatch watch;
    // The spy is connected before watch(), so no emission after that point is missed.
    QSignalSpy heard(&watch, &PathWatch::changed);
    watch.watch({folder.file("COM3")});
    c.change(folder.path());
    // qWaitFor keeps the event loop running while it polls the spy count.
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard.count() > 0; }, 1000));
  }
}

TEST(PathWatch, AFolderThatAppearsIsWatchedInTurn) {
  ScratchFolder folder;
  makeLink(folder.file("serial/by-id/usb-1"), folder.file("COM3"));
  PathWatch watch;
  QSignalSpy heard(&watch, &PathWatch::changed);
  watch.watch({folder.file("COM3")});
  // One step at a time, as udev builds /dev/serial/by-id: each is heard.
  makeFolder(folder.file("serial"));
  // Each level made gives one signal, after which the watch has moved on to the next missing
  // level.
  ASSERT_TRUE(QTest::qWaitFor([&] { return heard.count() == 1; }, 1000));
  makeFolder(folder.file("serial/by-id"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return heard.count() == 2; }, 1000));
  makeLink("/dev/null", folder.file("serial/by-id/usb-1"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return heard.count() == 3; }, 1000));
  // Once the link exists, the points run through it to its target in /dev.
  const std::vector<WatchPoint> now = watch.points();
  EXPECT_NE(std::find(now.begin(), now.end(), WatchPoint{folder.file("serial/by-id"), "usb-1"}), now.end());
  EXPECT_NE(std::find(now.begin(), now.end(), WatchPoint{"/dev", "null"}), now.end());
}

TEST(PathWatch, AFolderMovedAwayAndMadeAgainIsWatchedAnew) {
  ScratchFolder folder;
  makeFolder(folder.file("dev"));
  makeLink(folder.file("dev/ttyUSB0"), folder.file("COM3"));
  PathWatch watch;
  QSignalSpy heard(&watch, &PathWatch::changed);
  watch.watch({folder.file("COM3")});
  // After the rename the watched dev folder is gone; the new dev made in its place must be noticed
  // and watched.
  ASSERT_EQ(::rename(folder.file("dev").c_str(), folder.file("old").c_str()), 0);
  makeFolder(folder.file("dev"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return heard.count() == 1; }, 1000));
  makeFile(folder.file("dev/ttyUSB0"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return heard.count() == 2; }, 1000));
  // What happens in the folder that moved away is no longer heard.
  makeFile(folder.file("old/ttyUSB0"));
  // A bounded wait for silence; a signal here would mean the renamed folder is still followed.
  EXPECT_FALSE(QTest::qWaitFor([&] { return heard.count() > 2; }, 300));
}

// Other names, and the name going away: the port would then mean another
// device, which is no return.
TEST(PathWatch, WhatIsNoReturnWakesNothing) {
  ScratchFolder folder;
  makeLink("/dev/null", folder.file("COM3"));
  PathWatch watch;
  QSignalSpy heard(&watch, &PathWatch::changed);
  watch.watch({folder.file("COM3")});
  // The name going away raises nothing.
  ASSERT_EQ(::unlink(folder.file("COM3").c_str()), 0);
  // COM30 shares COM3's prefix and COM4 is a sibling: only the whole name counts.
  makeFile(folder.file("COM30"));
  makeLink("/dev/null", folder.file("COM4"));
  ::chmod(folder.file("COM30").c_str(), 0);
  // None of the four changes above, the chmod included, is heard within 300 ms, while COM3's
  // return below is.
  EXPECT_FALSE(QTest::qWaitFor([&] { return heard.count() > 0; }, 300));
  makeLink("/dev/null", folder.file("COM3"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.count() > 0; }, 1000));
}

TEST(PathWatch, AStoppedWatchTellsNothing) {
  ScratchFolder folder;
  PathWatch watch;
  QSignalSpy heard(&watch, &PathWatch::changed);
  watch.watch({folder.file("COM3")});
  // stop() drops every point as well as turning watching off.
  watch.stop();
  EXPECT_FALSE(watch.watching());
  EXPECT_TRUE(watch.points().empty());
  makeLink("/dev/null", folder.file("COM3"));
  EXPECT_FALSE(QTest::qWaitFor([&] { return heard.count() > 0; }, 300));
  // And a new watch works as the first did.
  watch.watch({folder.file("COM4")});
  makeLink("/dev/null", folder.file("COM4"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.count() > 0; }, 1000));
}

// What no event tells (a port another program lets go, a folder that may be
// entered but not listed) is looked at slowly; where events exist, nothing
// ticks.
TEST(PathWatch, ASlowLookOnlyWhereNoEventTells) {
  // Permission bits such as the 0311 below do not restrict root, so the body has to run as an
  // unprivileged user. Only RunHere goes on; OutOfReach skips, and RanInChild returns with no
  // checks here.
  switch (runAsNobodyWhenRoot()) {
    case AsNobody::OutOfReach:
      GTEST_SKIP() << "the test binary is out of reach of the user nobody";
    case AsNobody::RanInChild:
      return;
    case AsNobody::RunHere:
      break;
  }
  ScratchFolder folder;
  PathWatch watch;
  QSignalSpy heard(&watch, &PathWatch::changed);
  // The slow look's period; each wait below adds a margin past one period.
  const auto slowLook = std::chrono::milliseconds(PathWatch::kSlowRetryMs);

  watch.watch({folder.file("COM3")});
  // With COM3 missing and nothing changing, plain watching stays silent for a whole period.
  EXPECT_FALSE(QTest::qWaitFor([&] { return heard.count() > 0; }, int(slowLook.count()) + 500))
      << "events only";

  // The second argument asks for the slow look too, which signals although nothing changed.
  watch.watch({folder.file("COM3")}, true);
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.count() > 0; }, int(slowLook.count()) + 1000))
      << "asked for";

  // Enter, but not list: no watch can be set on it.
  watch.stop();
  heard.clear();
  makeFolder(folder.file("hidden"));
  // 0311 gives the owner write and search but no read, and others search only: paths under it
  // resolve, but it cannot be listed.
  ASSERT_EQ(::chmod(folder.file("hidden").c_str(), 0311), 0);
  makeLink(folder.file("hidden/ttyUSB0"), folder.file("COM3"));
  watch.watch({folder.file("COM3")});
  // Nothing changes here either, so the signal comes from a slow look taken without being asked
  // for.
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.count() > 0; }, int(slowLook.count()) + 1000))
      << "unlistable";
}

}  // namespace
