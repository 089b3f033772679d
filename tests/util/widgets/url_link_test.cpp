// The hyperlink label, opened through Qt's own URL-handler seam: the test's
// handler object takes the place of the desktop, so no browser ever starts.
#include "util/widgets/url_link.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

namespace {

// Stands in for the desktop: notes every address it is asked to open and the
// pointer shown at that moment.
class DesktopStandIn : public QObject {
  Q_OBJECT
 public:
  struct Request {
    QUrl url;
    int pointerShape;  // -1: no pointer of the program's own
  };
  std::vector<Request> requests;

 public slots:
  // Qt calls this slot by the name "open" given to setUrlHandler, passing the QUrl. Recording the
  // override cursor here shows whether the link set a busy pointer while the desktop was being
  // asked.
  void open(const QUrl& url) {
    const QCursor* pointer = QGuiApplication::overrideCursor();
    requests.push_back({url, pointer ? int(pointer->shape()) : -1});
  }
};

class UrlLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered before any press, so each opening of these schemes reaches desktop instead of a
    // real program.
    for (const char* scheme : {"https", "mailto", "file"})
      QDesktopServices::setUrlHandler(scheme, &desktop, "open");
    window.resize(300, 100);
    link = new msm::UrlLink(&window);
    link->setGeometry(10, 10, 100, 20);
    link->setText("Manual");
    link->setUrl("https://www.marloserialmonitor.example/manual/");
    window.show();
    // Stops the test if the window is never exposed, since the mouse tests below send events to
    // the shown label.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  void TearDown() override {
    // The handlers are global to QDesktopServices and point at desktop, which is destroyed with
    // the fixture, so they are removed here.
    for (const char* scheme : {"https", "mailto", "file"}) QDesktopServices::unsetUrlHandler(scheme);
  }
  // Collects only visible message boxes that are children of window, so a box that has been closed
  // no longer counts.
  std::vector<QMessageBox*> boxes() const {
    std::vector<QMessageBox*> shown;
    for (QMessageBox* box : window.findChildren<QMessageBox*>())
      if (box->isVisible()) shown.push_back(box);
    return shown;
  }

  DesktopStandIn desktop;
  QWidget window;
  // Created with window as its parent, so window deletes it; the fixture never does.
  msm::UrlLink* link = nullptr;
};

TEST_F(UrlLinkTest, OnlyTheLeftButtonOpensWithTheBusyPointerWhileAsking) {
  struct Case {
    const char* name;
    Qt::MouseButton button;
    bool opens;
  };
  const Case cases[] = {
      {"left", Qt::LeftButton, true},
      {"right", Qt::RightButton, false},
      {"middle", Qt::MiddleButton, false},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the count reflects that case alone.
    desktop.requests.clear();
    // Events go to the link's inner label, which is what the user clicks.
    QTest::mousePress(link->label(), c.button);
    QTest::mouseRelease(link->label(), c.button);
    // An ASSERT, so requests[0] below is read only when a request exists.
    ASSERT_EQ(desktop.requests.size(), c.opens ? 1u : 0u) << c.name;
    if (c.opens) {
      EXPECT_EQ(desktop.requests[0].url, QUrl("https://www.marloserialmonitor.example/manual/")) << c.name;
      // The wait pointer was set while the desktop was asked; the check below requires it to be
      // gone afterwards in every case.
      EXPECT_EQ(desktop.requests[0].pointerShape, int(Qt::WaitCursor)) << c.name;
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << c.name;
    EXPECT_TRUE(boxes().empty()) << c.name;
  }
}

// pressMouse takes a mask of button bits. A raw 1 must open as well, and a left bit with others
// still opens.
TEST_F(UrlLinkTest, WindowsPressItThemselvesAndOnlyTheLeftButtonBitCounts) {
  struct Case {
    const char* name;
    int buttons;
    bool opens;
  };
  const Case cases[] = {
      {"as the windows call it", 1, true},
      {"left with right", msm::UrlLink::LeftButtonBit | msm::UrlLink::RightButtonBit, true},
      {"right", msm::UrlLink::RightButtonBit, false},
      {"middle", msm::UrlLink::MiddleButtonBit, false},
      {"none", 0, false},
  };
  for (const Case& c : cases) {
    desktop.requests.clear();
    link->pressMouse(c.buttons, 1, 1, 1);
    EXPECT_EQ(desktop.requests.size(), c.opens ? 1u : 0u) << c.name;
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << c.name;
  }
}

// The tooltip is off by default and, while on, follows every later setUrl.
TEST_F(UrlLinkTest, TheTooltipShowsTheAddressOnlyWhenAskedTo) {
  auto tip = [this] { return link->label()->toolTip(); };
  EXPECT_FALSE(link->showToolTip());
  EXPECT_TRUE(tip().isEmpty());
  link->setShowToolTip(true);
  EXPECT_EQ(tip(), "https://www.marloserialmonitor.example/manual/");
  link->setUrl("mailto:support@marloserialmonitor.example");
  EXPECT_EQ(tip(), "mailto:support@marloserialmonitor.example");
  link->setShowToolTip(false);
  EXPECT_TRUE(tip().isEmpty());
  // A URL set while the tooltip is off leaves it empty. Turning it back on shows the current URL.
  link->setUrl("https://www.marloserialmonitor.example/");
  EXPECT_TRUE(tip().isEmpty());
  // The stored names reach the same operations.
  link->setProperty("ShowToolTip", true);
  EXPECT_EQ(tip(), "https://www.marloserialmonitor.example/");
  link->setProperty("URL", "https://www.marloserialmonitor.example/other");
  EXPECT_EQ(tip(), "https://www.marloserialmonitor.example/other");
  EXPECT_EQ(link->property("Text").toString(), "Manual");
}

TEST_F(UrlLinkTest, TheLabelIsExactlyAsLargeAsItsTextAndTheControlKeepsItsSize) {
  QLabel* label = link->label();
  // The inner label is found by its object name "lblURL".
  EXPECT_EQ(label->objectName(), "lblURL");
  const QSize controlSize = link->size();
  const int shortWidth = label->width();
  EXPECT_GT(shortWidth, 0);
  EXPECT_GT(label->height(), 0);

  link->setText("support@marloserialmonitor.example");
  EXPECT_GT(label->width(), shortWidth);
  // The label stays at the control's origin, with its width exactly the text's advance and its
  // height exactly the font's height.
  EXPECT_EQ(label->pos(), QPoint(0, 0));
  EXPECT_EQ(label->width(), label->fontMetrics().horizontalAdvance(link->text()));
  EXPECT_EQ(label->height(), label->fontMetrics().height());
  // Wider than the control: the control does not grow, the text is cut off.
  EXPECT_GT(label->width(), link->width());
  EXPECT_EQ(link->size(), controlSize);

  // An empty text gives a zero-width label.
  link->setText(QString());
  EXPECT_EQ(label->width(), 0);
  // Plain text: markup is shown as typed.
  link->setText("<b>x</b>");
  EXPECT_EQ(label->text(), "<b>x</b>");
  EXPECT_EQ(label->width(), label->fontMetrics().horizontalAdvance("<b>x</b>"));
}

TEST_F(UrlLinkTest, TheLabelLooksLikeALink) {
  QLabel* label = link->label();
  EXPECT_TRUE(label->font().underline());
  // A fixed 8.25-point size, kept even when the window's font changes, as checked below.
  EXPECT_DOUBLE_EQ(label->font().pointSizeF(), 8.25);
  // The link's text colour comes from the application palette's Highlight role.
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QApplication::palette().color(QPalette::Highlight));
  EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);

  // The window's face reaches the link, which keeps its size and underline
  // and fits the label to the text again.
  const int normalWidth = label->width();
  QFont narrow = window.font();
  narrow.setStretch(QFont::Condensed);
  // Setting the window's font passes the condensed stretch to the label, while its own size and
  // underline stay, and the label is refitted.
  window.setFont(narrow);
  EXPECT_EQ(label->font().stretch(), int(QFont::Condensed));
  EXPECT_DOUBLE_EQ(label->font().pointSizeF(), 8.25);
  EXPECT_TRUE(label->font().underline());
  EXPECT_EQ(label->width(), label->fontMetrics().horizontalAdvance("Manual"));
  EXPECT_LT(label->width(), normalWidth);
}

TEST_F(UrlLinkTest, AHandlerOfGoToUrlCancelsOrChangesTheAddressForOnePress) {
  const QString kept = link->url();
  QString replacement;
  bool cancel = false;
  QString offered;
  // The receiver is link itself in the same thread, so the lambda runs during the press and its
  // changes to url and cancelIt decide what is opened.
  QObject::connect(link, &msm::UrlLink::goToUrl, link, [&](QString& url, bool& cancelIt) {
    offered = url;
    // cancelIt arrives false on every press.
    EXPECT_FALSE(cancelIt);
    if (!replacement.isEmpty()) url = replacement;
    cancelIt = cancel;
  });

  // A cancelled press asks the desktop nothing, leaves no pointer behind and shows no box.
  cancel = true;
  link->pressMouse(msm::UrlLink::LeftButtonBit, 0, 0, 0);
  EXPECT_EQ(offered, kept);
  EXPECT_TRUE(desktop.requests.empty());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(boxes().empty());

  cancel = false;
  replacement = "https://www.marloserialmonitor.example/changed";
  link->pressMouse(msm::UrlLink::LeftButtonBit, 0, 0, 0);
  ASSERT_EQ(desktop.requests.size(), 1u);
  EXPECT_EQ(desktop.requests[0].url, QUrl(replacement));
  // The replacement holds for that press only: the stored URL is unchanged, and the next press
  // opens it again.
  EXPECT_EQ(link->url(), kept);

  replacement.clear();
  link->pressMouse(msm::UrlLink::LeftButtonBit, 0, 0, 0);
  ASSERT_EQ(desktop.requests.size(), 2u);
  EXPECT_EQ(desktop.requests[1].url, QUrl(kept));
}

// Addresses the desktop cannot open: one that is no valid address anywhere,
// one given as nothing, and one of a kind no program takes (the offscreen
// platform opens nothing at all, so the last one is certain only there).
TEST_F(UrlLinkTest, AnAddressThatCannotBeOpenedIsReportedAndTheLinkStaysUsable) {
  struct Case {
    const char* name;
    QString address;
    bool offscreenOnly;
  };
  const Case cases[] = {
      {"not an address", "https://bad host.example/", false},
      {"empty", "", false},
      {"no program for it", "msm-nothing-opens-this:x", true},
  };
  for (const Case& c : cases) {
    // On any platform other than offscreen, the last case is skipped.
    if (c.offscreenOnly && QGuiApplication::platformName() != "offscreen") continue;
    desktop.requests.clear();
    link->setUrl(c.address);
    link->pressMouse(msm::UrlLink::LeftButtonBit, 0, 0, 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << c.name;
    EXPECT_TRUE(desktop.requests.empty()) << c.name;
    // Polls for up to 5000 ms, since the box need not appear during pressMouse itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes().size() == 1; }, 5000)) << c.name;
    // QPointer becomes null once the box is deleted, which is checked after OK is clicked.
    QPointer<QMessageBox> box = boxes().front();
    const QString text = box->text();
    // The expected form is "Unable to load '<address>' : <reason without brackets> (Error n)" with
    // n nonzero, as in the last test's "x:y" example.
    EXPECT_TRUE(text.startsWith("Unable to load '" + c.address + "' : ")) << text.toStdString();
    const QRegularExpression ending(" : [^()]+ \\(Error [1-9][0-9]*\\)$");
    EXPECT_TRUE(ending.match(text).hasMatch()) << text.toStdString();
    EXPECT_EQ(box->windowTitle(), QGuiApplication::applicationDisplayName()) << c.name;
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon) << c.name;
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok) << c.name;
    EXPECT_EQ(box->windowModality(), Qt::WindowModal) << c.name;
    // Clicking OK must delete the box, not only hide it.
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }, 5000)) << c.name;

    // After the error, a valid address still opens normally.
    link->setUrl("https://www.marloserialmonitor.example/");
    link->pressMouse(msm::UrlLink::LeftButtonBit, 0, 0, 0);
    EXPECT_EQ(desktop.requests.size(), 1u) << c.name;
  }
}

TEST(UrlLinkAddress, AddressesBecomeWhatTheDesktopOpens) {
  // Relative file names resolve against the current folder.
  const QString here = QDir::currentPath();
  struct Case {
    const char* name;
    QString address;
    QString scheme;
    QString path;
  };
  const Case cases[] = {
      {"web page", "https://www.marloserialmonitor.example/manual/", "https", "/manual/"},
      {"mail link", "mailto:support@marloserialmonitor.example?subject=Request Support :X", "mailto",
       "support@marloserialmonitor.example"},
      {"absolute file", "/tmp/manual.pdf", "file", "/tmp/manual.pdf"},
      {"file in the current folder", "manual.pdf", "file", here + "/manual.pdf"},
      {"one-letter prefix is no scheme", "c:manual.pdf", "file", here + "/c:manual.pdf"},
  };
  for (const Case& c : cases) {
    const QUrl url = msm::addressToUrl(c.address);
    EXPECT_EQ(url.scheme(), c.scheme) << c.name;
    EXPECT_EQ(url.path(), c.path) << c.name;
  }
  // An empty address gives an empty URL.
  EXPECT_TRUE(msm::addressToUrl("").isEmpty());
}

TEST(UrlLinkAddress, TheMailLinkKeepsItsSubjectAndBodyAsComposed) {
  const QString address =
      "mailto:support@marloserialmonitor.example?subject=Request Support :MarloSerialMonitor Ver.: "
      "3.0V&body=Your Question:    ";
  // The subject and body must decode back exactly, including their colons, inner spaces and
  // trailing spaces.
  const QUrlQuery query(msm::addressToUrl(address));
  EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded),
            "Request Support :MarloSerialMonitor Ver.: 3.0V");
  EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded), "Your Question:    ");
}

TEST(UrlLinkAddress, EachFailureHasItsOwnNumberAndReason) {
  // With true, the number is 0. With false, an empty, an invalid and a valid address each give a
  // nonzero number, a reason and a number different from the others.
  EXPECT_EQ(msm::describeOpenFailure(QUrl("https://x.example/"), true).number, 0);
  const msm::OpenFailure failures[] = {
      msm::describeOpenFailure(QUrl(), false),
      msm::describeOpenFailure(QUrl("https://bad host/", QUrl::TolerantMode), false),
      msm::describeOpenFailure(QUrl("https://x.example/"), false),
  };
  for (size_t i = 0; i < std::size(failures); ++i) {
    EXPECT_NE(failures[i].number, 0) << i;
    EXPECT_FALSE(failures[i].description.isEmpty()) << i;
    // Compares each failure with every earlier one, so all pairs are checked once.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(failures[i].number, failures[j].number) << i << " " << j;
  }
  EXPECT_EQ(msm::unableToLoadMessage("x:y", {3, "Nothing opens it"}),
            "Unable to load 'x:y' : Nothing opens it (Error 3)");
}

}  // namespace

#include "url_link_test.moc"
