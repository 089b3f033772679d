#pragma once
// The monitor window: port panel, traffic display with its capture bar, and
// the send line. A view of the engine: its handlers push the user's settings
// in, and it shows what the engine reports and records. Each control carries
// its designed name as objectName.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <string>

#include "core/engine.h"
#include "monitor/byte_search.h"
#include "monitor/hex_view.h"
#include "monitor/input_lamps.h"
#include "monitor/traffic_display.h"
#include "monitor/view_preferences.h"

namespace msm {

class ClickablePicture;
class PacketStream;
struct Packet;
class MacroWindow;
class UrlLink;

class MonitorWindow : public QWidget {
  Q_OBJECT
 public:
  // `topWindow` is the window this one stays at least as wide as.
  MonitorWindow(msm::Engine& engine, QWidget* topWindow, QWidget* parent = nullptr);
  ~MonitorWindow() override;

  // The maker's site, behind the update picture.
  static const char* const kUpdateUrl;

  // Fills the line-setting lists and shows where captures go; the engine's
  // side of the window's load is the start-up's.
  void load();

  // Handlers that the start-up and other windows run too.
  void chooseVirtualName();                      // the click of the name list
  void answerVirtualName(const QString& answer);  // the manual name prompt's answer
  void toggleCapture();
  void clearMonitor();
  void toggleMaximized();
  void openUpdatePage();
  void togglePause(int side);
  void pressPauseAll();
  void toggleTimeStamp();
  // A send button's click: sendText() with the send box's text, which the
  // box keeps.
  bool pressSend(int index);
  // `text`, expanded, goes out as if side `index` had sent it (0 the device,
  // so to the application; 1 the application, so to the device). Nothing
  // while the status of the port it goes to is red, or the text is empty.
  // The macro window sends its macros this way. True when it went.
  bool sendText(int index, const QString& text);
  // The macro button's click: the macro window shown and raised, created
  // first if it does not exist. Neither window blocks the other.
  void showMacroWindow();
  // Ctrl+F: the search box takes the focus, its text selected.
  void focusSearch();
  // The next (or previous) match made the current one and shown; round the
  // ends. Nothing to look for: the search box takes the focus.
  void stepSearch(bool forward);

  // The pictures of the pause switches.
  const QPixmap& pausePicture(bool pressed) const { return pressed ? pausePressed_ : pauseNormal_; }
  // The window's background picture now (one of the two backdrops).
  const QPixmap& background() const { return background_; }

  // --- port panel: application side ---
  QComboBox* virtualNameBox;
  QPushButton* virtualNameButton;
  std::array<QLabel*, 2> statusLabels;  // 0 the device, 1 the virtual port
  QFrame* applicationColourBar;
  std::array<QPushButton*, 6> colourButtons;
  QCheckBox* dsrSwitch;
  QCheckBox* ctsSwitch;
  // --- port panel: device side ---
  QLabel* comLabel;
  QLineEdit* portNumberBox;
  QFrame* deviceBar;
  QCheckBox* dtrSwitch;
  QCheckBox* rtsSwitch;
  // The device's CTS, DSR, DCD and RI, beneath the device's box.
  InputLamps* inputLamps;
  QLabel* settlePicture;
  QScrollBar* settleSlider;
  QLabel* settleValueLabel;
  QComboBox* baudBox;
  QComboBox* parityBox;
  QComboBox* dataBitsBox;
  QComboBox* stopBitsBox;
  // --- pauses ---
  std::array<QLabel*, 2> pauseSwitches;
  std::array<QLabel*, 2> pausedPlugs;
  std::array<QCheckBox*, 2> pauseBoxes;
  QPushButton* pauseAllButton;
  QLabel* pauseAllArea;
  std::array<QLabel*, 2> backdrops;
  QLabel* pipeEnd;
  // --- display frame ---
  QFrame* displayFrame;
  TrafficDisplay* display;
  QPushButton* clearButton;
  QLabel* limitLabel;
  QLineEdit* limitBox;
  QFrame* lightGreenShape;
  QPushButton* captureButton;
  QLineEdit* captureNameBox;
  QCheckBox* timeStampSwitch;
  std::array<QLabel*, 2> timeStampPictures;
  // --- window ---
  QPushButton* maximizeButton;
  QPushButton* maximizePicture;
  QPushButton* restorePicture;
  msm::ClickablePicture* updatePicture;
  msm::UrlLink* updateLink;
  QLabel* handPointerHolder;
  QLabel* lineSettingsPicture;
  QLabel* monitorTag;
  // --- footer with the send line ---
  QFrame* footer;
  QPushButton* macroButton;
  QLineEdit* sendBox;
  std::array<QPushButton*, 2> sendButtons;  // 0 to the application, 1 to the device
  QLabel* sendHint;
  // --- view bar, at the display's foot, and the hex view ---
  QWidget* viewBar;
  QCheckBox* hexViewSwitch;
  QCheckBox* timeOfDaySwitch;
  QLabel* packetGapLabel;
  QLineEdit* packetGapBox;
  QLineEdit* searchBox;
  QCheckBox* searchHexSwitch;
  QToolButton* searchPreviousButton;
  QToolButton* searchNextButton;
  QLabel* searchCountLabel;
  HexView* hexView;  // where the display stands, shown instead of it
  // Palette shapes: code compares with and copies their colours.
  QFrame* greenShape;
  QFrame* redShape;
  QFrame* blackShape;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void buildPanel();
  void buildPauses();
  void buildDisplayFrame();
  void buildFooter();
  void nameControls();
  void connectHandlers();
  void connectEngine();
  void layOut();
  void fillList(QComboBox* box, const QStringList& items, const QString& defaultText);
  void setBackground(const QLabel* picture);
  void setBoxText(QComboBox* box, const QString& text);
  // The view bar (monitor_window_views.cpp).
  void buildViewBar();
  void nameViewControls();
  void connectViews();
  void layOutViews();
  bool filterViewEvent(QObject* watched, QEvent* event);
  QWidget* shownView() const;
  void onHexViewChanged();
  void onTimeOfDayChanged();
  void onPacketGapChanged();
  // The gap typed, in milliseconds; none when the box holds no gap.
  std::optional<double> packetGap() const;
  void showPacketGap();
  void showPackets(const std::vector<msm::Packet>& packets);
  void savePreferences();
  int matchCount() const;
  msm::SearchPattern searchPattern() const;
  void search();
  void searchSoon();
  void searchAgain();
  void findMatches();
  void showMatches(int current, bool reveal);

  // What the user changes, pushed into the engine.
  void onPanelBoxEdited(msm::Engine::Field field, const QString& text);
  void onPortNumberChanged();
  void updateApplicationCaptions();
  void updateDeviceCaptions();
  void chooseApplicationColour(int index);
  void onSettleChanged();
  void onCaptureNameChanged();
  void onLimitChanged();
  void onLimitLeft();
  void onPauseChanged(int side);
  void onTimeStampChanged();
  // What the engine reports, shown.
  void showStatus(int side);
  void showPanelText(msm::Engine::Field field);
  void showCapture();
  void showRecorded(const msm::RecordedBatch& batch);
  // The macro window, created with the list "DEFAULT" when it does not exist
  // (it discards itself when closed); none before the load, which knows the
  // working folder its lists live in.
  msm::MacroWindow* macroWindow();
  // Its send-to options read like the send buttons.
  void captionMacroWindow(int index);

 signals:
  // The port number box was left: the table file keeps the number.
  void portNumberLeft();

 private:

  msm::Engine& engine_;
  QWidget* topWindow_;
  QPixmap pauseNormal_;
  QPixmap pausePressed_;
  QPixmap background_;
  QColor backgroundRest_;
  bool showingEngine_ = false;  // a box being set from the engine's side
  bool loaded_ = false;
  // The all-paused look is on (PAUSE_ALL red). It changes only once both
  // sides' pauses are set, so the press that pausing the second side makes
  // meanwhile still finds it off.
  bool allPausedLook_ = false;
  QPointer<msm::MacroWindow> macroWindow_;
  msm::PacketStream* packetStream_ = nullptr;
  msm::ViewPreferences preferences_;  // as last kept
  // The search's matches in the view shown, which one is current (-1:
  // none), and both views' clearings when they were found.
  std::vector<TrafficDisplay::Span> textMatches_;
  std::vector<HexView::Match> hexMatches_;
  int currentMatch_ = -1;
  std::array<uint64_t, 2> matchedClearings_{};
  QTimer searchAgainTimer_;
  QString searchProblem_;
};

}  // namespace msm
