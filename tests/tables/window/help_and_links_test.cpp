// The top window's help, support, links and lock switch, placed on a plain
// window of the top window's size, with a second window as the follower.
// Links reach a stand-in for the desktop through Qt's URL-handler seam.
#include "tables/help_and_links.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "util/widgets/look.h"
#include "util/widgets/url_link.h"

namespace {

// Tests the help, support, manual and lock controls that msm::HelpAndLinks places on a top window,
// with a second window as the follower it docks. The fixture routes every https and mailto URL
// opened through QDesktopServices to a DesktopStandIn object that records it, so link clicks are
// checked by what was recorded. TearDown removes those handlers again. Controls are found by
// object name and type among the top window's children, and message boxes by being visible
// children. Docking counts as done when the follower's outer frame starts at the first pixel row
// under the top window's outer frame, at its left edge.
class DesktopStandIn : public QObject {
  Q_OBJECT
 public:
  // Every URL handed to open, in arrival order; tests clear it before each click so its size is
  // the count for that click alone.
  std::vector<QUrl> opened;
 public slots:
  // Invoked by name through setUrlHandler, which calls the receiver's "open" slot with the QUrl
  // instead of opening it on the desktop.
  void open(const QUrl& url) { opened.push_back(url); }
};

class HelpAndLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* scheme : {"https", "mailto"}) QDesktopServices::setUrlHandler(scheme, &desktop, "open");
    // The controls are built while neither window is shown yet; the placing test further down
    // covers a top window that is already on screen.
    top.setFixedSize(msm::tw(8190), msm::tw(1755));
    top.move(100, 100);
    follower.setGeometry(600, 500, msm::tw(8220), msm::tw(6510));
    controls = new msm::HelpAndLinks(&top, &follower);
    top.show();
    follower.show();
    // Only the top window's exposure is waited for; tests that check docking wait for it
    // themselves.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
  }
  void TearDown() override {
    // Unset on the way out, since desktop dies with the fixture and a handler left behind would
    // point at a destroyed object in the next test.
    for (const char* scheme : {"https", "mailto"}) QDesktopServices::unsetUrlHandler(scheme);
  }

  template <typename T = QWidget>
  T* control(const char* name) const {
    // Name and type must both match; a miss is recorded as a failure carrying the name, and null
    // is returned so the caller's own assertion stops the test.
    T* found = top.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  std::vector<QMessageBox*> openBoxes() const {
    // Only visible boxes count, since a closed box can linger as a child until it is deleted.
    std::vector<QMessageBox*> shown;
    for (QMessageBox* box : top.findChildren<QMessageBox*>())
      if (box->isVisible()) shown.push_back(box);
    return shown;
  }
  QMessageBox* waitForOneBox() const {
    // Null if exactly one box has not shown up within 5 seconds, which the caller's ASSERT_TRUE
    // turns into a failure.
    if (!QTest::qWaitFor([&] { return openBoxes().size() == 1; }, 5000)) return nullptr;
    return openBoxes().front();
  }
  bool anyMarkerVisible() const {
    // The five markers are FR_HLP(0) to FR_HLP(4); a missing one is reported by control.
    for (int i = 0; i < 5; ++i)
      if (control(qPrintable(QString("FR_HLP(%1)").arg(i)))->isVisible()) return true;
    return false;
  }
  bool allMarkersVisible() const {
    for (int i = 0; i < 5; ++i)
      if (!control(qPrintable(QString("FR_HLP(%1)").arg(i)))->isVisible()) return false;
    return true;
  }
  // frameGeometry().bottom() is the last row inside the frame, so one more is the first row under
  // it: a frame at y 100 and 145 high ends on 244 and docks at 245.
  QPoint below() const { return {top.frameGeometry().left(), top.frameGeometry().bottom() + 1}; }
  bool docked() const { return follower.frameGeometry().topLeft() == below(); }

  DesktopStandIn desktop;
  QWidget top;
  QWidget follower;
  msm::HelpAndLinks* controls = nullptr;
};

// Lines end in CR LF and the box text is compared exactly, so the line ends belong to the
// expectation.
const char* const kHelpText =
    "You can change de display TEXT for each ASCII value (0 to 255)\r\n"
    "1- Select the ASCII value to Edit\r\n"
    "2- Or enter the value (0 to 255)\r\n"
    "3- Enter the TEXT that you want display for this ASCII value\r\n"
    "4- You can save this special configuration to a specific FILE NAME \r\n"
    "5- Save this configuration\r\n";

TEST_F(HelpAndLinksTest, TheNumberedMarkersShowOnlyWhileTheHelpBoxIsOpen) {
  auto* help = control<QLabel>("Picture2");
  EXPECT_EQ(help->toolTip(), "Help");
  EXPECT_EQ(help->geometry(), QRect(8, 42, 15, 15));
  EXPECT_FALSE(anyMarkerVisible());

  // Answered once with its button, once by closing it with Escape.
  for (bool withButton : {true, false}) {
    QTest::mouseClick(help, Qt::LeftButton);
    // A QPointer goes null once the box is deleted, which is how closing is detected further down.
    QPointer<QMessageBox> box = waitForOneBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle(), "Help");
    EXPECT_EQ(box->text(), kHelpText);
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(allMarkersVisible());
    // A second request while it is open brings up no second box.
    controls->showHelp();
    EXPECT_EQ(openBoxes().size(), 1u);

    if (withButton)
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    else
      QTest::keyClick(box, Qt::Key_Escape);
    // Waits for deletion, not only hiding, so a box left hidden among the children would fail
    // here.
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }, 5000)) << withButton;
    EXPECT_FALSE(anyMarkerVisible()) << withButton;
  }
}

// Frame indices do not follow the shown numbers: FR_HLP(1) carries 5 and stands on the save
// button, FR_HLP(2) carries 2.
TEST_F(HelpAndLinksTest, EachMarkerStandsOnTheControlItsNumberNames) {
  const struct {
    const char* frame;
    const char* number;
    QRect place;  // pixels
  } markers[] = {
      {"FR_HLP(0)", "1", {58, 9, 25, 24}},    // the grid
      {"FR_HLP(2)", "2", {86, 65, 25, 22}},   // the code box
      {"FR_HLP(3)", "3", {170, 67, 25, 24}},  // the text box
      {"FR_HLP(4)", "4", {454, 30, 25, 24}},  // the name box
      {"FR_HLP(1)", "5", {449, 3, 25, 24}},   // the save button
  };
  for (const auto& m : markers) {
    auto* frame = control<QFrame>(m.frame);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->geometry(), m.place) << m.frame;
    EXPECT_EQ(frame->frameShape(), QFrame::NoFrame) << m.frame;
    // The first QLabel child of the frame is taken as its number.
    auto* number = frame->findChild<QLabel*>();
    ASSERT_NE(number, nullptr) << m.frame;
    EXPECT_EQ(number->text(), m.number) << m.frame;
    EXPECT_EQ(number->geometry(), QRect(3, 3, 19, 18)) << m.frame;
    EXPECT_EQ(number->frameShape(), QFrame::Box) << m.frame;
    EXPECT_EQ(number->alignment(), Qt::AlignCenter) << m.frame;
    EXPECT_TRUE(number->font().bold()) << m.frame;
    EXPECT_EQ(msm::backColor(number), msm::vbColor(0x0000FFFF)) << m.frame;
    EXPECT_EQ(number->palette().color(QPalette::WindowText), msm::vbColor(0x000000FF)) << m.frame;
  }
}

TEST_F(HelpAndLinksTest, TheSupportMarkShowsTheOfferWithTheAddress) {
  auto* support = control<QLabel>("B_HLP");
  EXPECT_EQ(support->toolTip(), "Support");
  QTest::mouseClick(support, Qt::LeftButton);
  QPointer<QMessageBox> box = waitForOneBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->windowTitle(), "Request Customize option");
  // Only containment is checked, so the wording around the address is free.
  EXPECT_TRUE(box->text().contains(msm::kSupportAddress));
  EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
  EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
  QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }, 5000));
}

TEST_F(HelpAndLinksTest, AClickAnywhereOnTheManualPictureOpensTheManual) {
  auto* picture = control<QLabel>("PIC_MANUAL");
  auto* link = control<msm::UrlLink>("LNK_MANUAL");
  ASSERT_EQ(link->parentWidget(), picture);
  EXPECT_EQ(link->text(), "Manual");
  EXPECT_EQ(picture->cursor().shape(), Qt::PointingHandCursor);
  // The label's text is compared as it stands.
  EXPECT_EQ(control<QLabel>("ICO_URL")->text(), "ICO_POINTER");

  const struct {
    const char* name;
    QWidget* target;
    Qt::MouseButton button;
    QPoint at;
    bool opens;
  } clicks[] = {
      {"picture, lower corner", picture, Qt::LeftButton, {30, 32}, true},
      {"picture, middle", picture, Qt::LeftButton, {18, 20}, true},
      {"the link itself", link->label(), Qt::LeftButton, {3, 3}, true},
      {"right button on the picture", picture, Qt::RightButton, {30, 32}, false},
  };
  // A left click anywhere on the picture or the link label opens the manual; a right click opens
  // nothing.
  for (const auto& c : clicks) {
    desktop.opened.clear();
    QTest::mouseClick(c.target, c.button, {}, c.at);
    ASSERT_EQ(desktop.opened.size(), c.opens ? 1u : 0u) << c.name;
    if (c.opens) {
      EXPECT_EQ(desktop.opened[0], QUrl(msm::kManualAddress)) << c.name;
    }
  }
  // A press dragged off the picture before release is no click.
  desktop.opened.clear();
  // Pressed inside the picture and released at (60, 60), outside it, so press and release do not
  // form one click.
  QTest::mousePress(picture, Qt::LeftButton, {}, {30, 32});
  QTest::mouseRelease(picture, Qt::LeftButton, {}, {60, 60});
  EXPECT_TRUE(desktop.opened.empty());
}

TEST_F(HelpAndLinksTest, TheSupportLinkMailsTheSupportWithTheWindowsCaption) {
  auto* link = control<msm::UrlLink>("URL_SUPPORT");
  EXPECT_EQ(link->text(), msm::kSupportAddress);
  // The caption is spliced into the subject: "mailto:" plus the address, then "?subject=Request
  // Support :" plus the caption, then "&body=Your Question:" followed by four blanks.
  controls->composeSupportLink("MarloSerialMonitor Ver.: 3.0V");
  EXPECT_EQ(link->url(),
            QString("mailto:") + msm::kSupportAddress +
                "?subject=Request Support :MarloSerialMonitor Ver.: 3.0V&body=Your Question:    ");
  for (auto* each : {link, control<msm::UrlLink>("LNK_MANUAL")}) {
    EXPECT_FALSE(each->showToolTip());
    EXPECT_TRUE(each->label()->toolTip().isEmpty());
  }
  QTest::mouseClick(link->label(), Qt::LeftButton);
  ASSERT_EQ(desktop.opened.size(), 1u);
  // Parsed back as a QUrl, the address is the path of the mailto URL.
  EXPECT_EQ(desktop.opened[0].scheme(), "mailto");
  EXPECT_EQ(desktop.opened[0].path(), msm::kSupportAddress);
}

// Here the controls are added to a top window already on screen, and with no follower.
TEST(HelpAndLinksPlacing, OnAWindowAlreadyShownTheControlsShowAndTheHelpersStayHidden) {
  QWidget top;
  top.resize(msm::tw(8190), msm::tw(1755));
  top.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
  msm::HelpAndLinks controls(&top, nullptr);
  for (const char* shown : {"Picture2", "B_HLP", "URL_SUPPORT", "PIC_MANUAL", "LNK_MANUAL", "SW_LOCK_WIN(0)"})
    EXPECT_TRUE(top.findChild<QWidget*>(shown)->isVisible()) << shown;
  // The markers, ICO_URL and the two lock pictures exist only as hidden helpers.
  for (const char* hidden : {"FR_HLP(0)", "FR_HLP(1)", "FR_HLP(2)", "FR_HLP(3)", "FR_HLP(4)", "ICO_URL",
                             "SW_LOCK_WIN(1)", "SW_LOCK_WIN(2)"})
    EXPECT_FALSE(top.findChild<QWidget*>(hidden)->isVisible()) << hidden;
  // No follower yet: the lock switch still works.
  controls.toggleLock();
  EXPECT_FALSE(controls.isLocked());
  controls.toggleLock();
  EXPECT_TRUE(controls.isLocked());
}

TEST_F(HelpAndLinksTest, TheLockSwitchTogglesItsPictureItsTagAndTheDocking) {
  auto* lockSwitch = control<QLabel>("SW_LOCK_WIN(0)");
  auto* closed = control<QLabel>("SW_LOCK_WIN(1)");
  auto* open = control<QLabel>("SW_LOCK_WIN(2)");
  EXPECT_FALSE(closed->isVisible());
  EXPECT_FALSE(open->isVisible());
  EXPECT_EQ(lockSwitch->toolTip(), "Help");
  // The visible switch matches a helper when it shows the same image at the same size; the hidden
  // SW_LOCK_WIN(1) and (2) hold the locked and unlocked pictures.
  auto looksLike = [&](QLabel* member) {
    return lockSwitch->pixmap().toImage() == member->pixmap().toImage() &&
           lockSwitch->size() == member->size();
  };
  // The tag property mirrors the state: "1" while locked, "0" while unlocked.
  EXPECT_EQ(lockSwitch->property("tag").toString(), "1");
  EXPECT_TRUE(looksLike(closed));
  EXPECT_TRUE(controls->isLocked());

  // Locked: the follower is brought below as soon as the top window moves.
  top.move(180, 120);
  EXPECT_TRUE(QTest::qWaitFor([&] { return docked(); }, 5000));

  QTest::mouseClick(lockSwitch, Qt::LeftButton);
  EXPECT_EQ(lockSwitch->property("tag").toString(), "0");
  EXPECT_TRUE(looksLike(open));
  EXPECT_FALSE(controls->isLocked());
  const QPoint stays = follower.pos();
  top.move(260, 140);
  // Waits for the top window's move to land first, since checking the follower before that would
  // pass without proving anything.
  ASSERT_TRUE(QTest::qWaitFor([&] { return top.pos() == QPoint(260, 140); }, 5000));
  EXPECT_EQ(follower.pos(), stays);

  QTest::mouseClick(lockSwitch, Qt::LeftButton);
  EXPECT_EQ(lockSwitch->property("tag").toString(), "1");
  EXPECT_TRUE(looksLike(closed));
  // Locking again docks the follower without any further move of the top window.
  EXPECT_TRUE(QTest::qWaitFor([&] { return docked(); }, 5000));
}

}  // namespace

#include "help_and_links_test.moc"
