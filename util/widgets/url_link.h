#pragma once
// A line of underlined text that opens an address through the desktop (a web
// page, a mail link, or a document of a type the desktop knows) when pressed
// with the left button. Windows also call pressMouse() themselves so that a
// picture beside the link acts as the link.
#include <QString>
#include <QUrl>
#include <QWidget>

class QLabel;

namespace msm {

// What opening an address through the desktop came to.
struct OpenFailure {
  int number = 0;  // 0: the request was made
  QString description;
};

// The address as the desktop takes it: anything with a scheme ("https:",
// "mailto:") as a URL, anything else as a file, relative to the current folder.
QUrl addressToUrl(const QString& address);
// Why an address could not be opened, given what the desktop answered.
OpenFailure describeOpenFailure(const QUrl& url, bool opened);
// The text shown when an address could not be opened.
QString unableToLoadMessage(const QString& address, const OpenFailure& failure);

class UrlLink : public QWidget {
  Q_OBJECT
  // Stored under these names in window descriptions.
  Q_PROPERTY(QString Text READ text WRITE setText)
  Q_PROPERTY(QString URL READ url WRITE setUrl)
  Q_PROPERTY(bool ShowToolTip READ showToolTip WRITE setShowToolTip)

 public:
  // The mouse buttons as pressMouse() takes them, one bit each.
  enum ButtonBit { LeftButtonBit = 1, RightButtonBit = 2, MiddleButtonBit = 4 };
  // The keys held, one bit each.
  enum ShiftBit { ShiftKeyBit = 1, ControlKeyBit = 2, AltKeyBit = 4 };

  explicit UrlLink(QWidget* parent = nullptr);

  QString text() const;
  // The label takes the text and exactly the size it needs, at the top-left
  // corner; the control keeps its own size, so a wider text is cut off.
  void setText(const QString& text);

  QString url() const { return url_; }
  void setUrl(const QString& url);

  bool showToolTip() const { return showToolTip_; }
  void setShowToolTip(bool show);

  // A mouse press on the link. Only the left-button bit of `buttons` counts:
  // it opens the address. The keys and the position are not looked at.
  void pressMouse(int buttons, int shiftKeys, int x, int y);

  QLabel* label() const { return label_; }

 signals:
  // Before an address is opened: a handler may set `cancel`, or change `url`
  // to open another address for this one press; the property keeps its value.
  void goToUrl(QString& url, bool& cancel);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateToolTip();
  void fitLabel();

  QLabel* label_;
  QString url_;
  bool showToolTip_ = false;
};

}  // namespace msm
