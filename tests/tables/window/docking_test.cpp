// Docking on the offscreen platform, whose windows have a frame of their own,
// so "below the top window" must count the top window's outer height.
#include "tables/docking.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <memory>

namespace {

// Notes the top window's moves after the docking has seen them: filters run
// last-installed first, and this one is installed before the docking's.
class MoveSeen : public QObject {
 public:
  int moves = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Move) ++moves;
    return false;
  }
};

class DockingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top.setWindowTitle("top");
    follower.setWindowTitle("follower");
    top.installEventFilter(&seen);
    top.setGeometry(100, 100, 400, 120);
    follower.setGeometry(700, 500, 420, 300);
    top.show();
    follower.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&follower));
    docking = std::make_unique<msm::Docking>(&top, &follower);
  }

  QPoint below() const { return {top.frameGeometry().left(), top.frameGeometry().bottom() + 1}; }
  bool docked() const { return follower.frameGeometry().topLeft() == below(); }
  // Moves the top window and waits until the move has been handled.
  bool moveTop(const QPoint& to) {
    const int before = seen.moves;
    top.move(to);
    return QTest::qWaitFor([&] { return seen.moves > before && top.pos() == to; }, 5000);
  }

  MoveSeen seen;
  QWidget top;
  QWidget follower;
  std::unique_ptr<msm::Docking> docking;
};

TEST(DockedPosition, DirectlyBelowTheOuterFrameAtItsLeftEdge) {
  EXPECT_EQ(msm::dockedPosition(QRect(10, 20, 300, 100)), QPoint(10, 120));
  EXPECT_EQ(msm::dockedPosition(QRect(-50, -8, 546, 145)), QPoint(-50, 137));
}

TEST_F(DockingTest, WithTheLockOnTheFollowerComesBackBelowWheneverTheTopWindowMoves) {
  // The frame is part of the height: a follower placed at the inner bottom
  // would overlap the top window's border.
  ASSERT_GT(top.frameGeometry().height(), top.height());
  EXPECT_TRUE(docking->isLocked());
  const struct {
    const char* name;
    QPoint to;
  } moves[] = {
      {"sideways", {300, 100}},
      {"straight down", {300, 250}},
      {"straight up", {300, 40}},
      {"both ways", {60, 180}},
  };
  for (const auto& m : moves) {
    ASSERT_TRUE(moveTop(m.to)) << m.name;
    EXPECT_TRUE(QTest::qWaitFor([&] { return docked(); }, 5000))
        << m.name << ": " << follower.frameGeometry().x() << "," << follower.frameGeometry().y();
  }
  // Only the place is the docking's affair: the follower keeps its width.
  EXPECT_EQ(follower.width(), 420);
}

TEST_F(DockingTest, WithTheLockOffTheFollowerStaysAndLockingDocksItAtOnce) {
  docking->setLocked(false);
  const QPoint stays = follower.pos();
  ASSERT_TRUE(moveTop({250, 150}));
  EXPECT_EQ(follower.pos(), stays);
  top.hide();
  EXPECT_TRUE(follower.isVisible());

  top.show();
  docking->setLocked(true);
  EXPECT_TRUE(QTest::qWaitFor([&] { return docked(); }, 5000));
}

TEST_F(DockingTest, TheTopWindowGrowingTallerPushesTheFollowerDown) {
  ASSERT_TRUE(moveTop({120, 100}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return docked(); }, 5000));
  top.resize(400, 200);
  EXPECT_TRUE(QTest::qWaitFor([&] { return top.height() == 200 && docked(); }, 5000));
}

TEST_F(DockingTest, TheFollowerHidesShowsMinimisesAndRestoresWithTheTopWindow) {
  top.hide();
  EXPECT_FALSE(follower.isVisible());
  top.show();
  EXPECT_TRUE(follower.isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return docked(); }, 5000));

  top.showMinimized();
  EXPECT_TRUE(QTest::qWaitFor([&] { return follower.isMinimized(); }, 5000));
  top.showNormal();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !follower.isMinimized() && follower.isVisible(); }, 5000));
  ASSERT_TRUE(moveTop({140, 90}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return docked(); }, 5000));
}

TEST_F(DockingTest, AFollowerTheUserMaximisedStaysMaximisedAndComesBackSo) {
  follower.showMaximized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return follower.isMaximized(); }, 5000));
  const QRect maximised = follower.geometry();
  ASSERT_TRUE(moveTop({220, 130}));
  EXPECT_TRUE(follower.isMaximized());
  EXPECT_EQ(follower.geometry(), maximised);

  top.showMinimized();
  EXPECT_TRUE(QTest::qWaitFor([&] { return follower.isMinimized(); }, 5000));
  top.showNormal();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !follower.isMinimized() && follower.isMaximized(); }, 5000));

  // Back to its normal size, it is docked with the next move.
  follower.showNormal();
  ASSERT_TRUE(moveTop({160, 110}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return docked(); }, 5000));
}

TEST_F(DockingTest, EitherWindowMayGoFirst) {
  {
    QWidget gone;
    gone.show();
    docking->setFollower(&gone);
  }
  ASSERT_TRUE(moveTop({200, 200}));
  docking->setFollower(&follower);
  EXPECT_TRUE(QTest::qWaitFor([&] { return docked(); }, 5000));

  auto shortLived = std::make_unique<QWidget>();
  shortLived->show();
  msm::Docking orphan(shortLived.get(), &follower);
  // Closed on its way out, the top window takes the follower with it...
  shortLived.reset();
  EXPECT_FALSE(follower.isVisible());
  // ...and once it is gone, nothing touches the follower any more.
  follower.show();
  const QPoint stays = follower.pos();
  orphan.dock();
  orphan.setLocked(true);
  EXPECT_TRUE(follower.isVisible());
  EXPECT_EQ(follower.pos(), stays);
}

}  // namespace
