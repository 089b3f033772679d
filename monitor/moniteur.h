#pragma once
// The monitor window: port panel, traffic display with its capture bar, and
// the send line. Its controls keep the names the rest of the program reads.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <array>
#include <string>

#include "monitor/traffic_display.h"

class TopWindow;

class Moniteur : public QWidget {
  Q_OBJECT
 public:
  explicit Moniteur(TopWindow* top, QWidget* parent = nullptr);
  ~Moniteur() override;

  // The maker's site, behind the update picture.
  static const char* const UPDATE_URL;

  // The window's load: opens both ports and fills the setting lists.
  void load();
  // The window's unload at shutdown.
  void unload();

  // Handlers that other windows and the start-up run.
  void LST_VSP_NO_Click();
  void LST_VSP_NO_Change();
  void INP_COMM_Change();
  void B_MAN_VIRT_PORT_Click(const QString& answer);
  void B_VSP_COLOR_Click(int index);
  void SCROLL_COMM_TIMEOUT_Change();
  void BOUT_CAPTURE_Click();
  void CAPTURE_Change();
  void TIM_COMMIT_Timer();
  void FLUSH_ALL_Click();
  void B_MAX_MIN_Click();
  void NB_LIGNE_Change();
  void NB_LIGNE_LostFocus();
  void Picture1_Click();
  void PAUSE_Click(int index);
  void PIC_PAUSE_Click(int index);
  void PAUSE_ALL_Click();
  void SW_TIMESTAMP_Click();
  void PIC_TIMESTAMP_Click();

  // The device settings text as the panel shows it: "9600,N,8,1".
  std::string deviceSettingsText() const;
  std::string textOf(const QComboBox* box) const;
  std::string textOf(const QLineEdit* box) const;
  void setText(QComboBox* box, const std::string& text);
  void setBoxText(QComboBox* box, const QString& text);

  // The pictures of the pause switches: PAUSE(i) holds them, PIC_PAUSE(i)
  // shows one of them.
  const QPixmap& pausePicture(bool pressed) const { return pressed ? pausePressed_ : pauseNormal_; }
  // The window's background picture now (one of PIC_MAIN's).
  const QPixmap& background() const { return background_; }

  // --- port panel: application side ---
  QComboBox* LST_VSP_NO;
  QPushButton* B_MAN_VIRT_PORT;
  std::array<QLabel*, 2> PORT_MSG;
  QFrame* FR_VSP;
  std::array<QPushButton*, 6> B_VSP_COLOR;
  QCheckBox* SW_DSR_VIRT;
  QCheckBox* SW_CTS_VIRT;
  // --- port panel: device side ---
  QLabel* Label1_0;
  QLineEdit* INP_COMM;
  QFrame* Shape1;
  QCheckBox* SW_DTR_COM;
  QCheckBox* SW_RTS_COM;
  QLabel* PIC_SERIAL_TIMEOUT;
  QScrollBar* SCROLL_COMM_TIMEOUT;
  QLabel* AFF_SERIAL_TIMEOUT;
  QComboBox* AFF_BAUDS;
  QComboBox* AFF_PARITY;
  QComboBox* AFF_BIT_LENG;
  QComboBox* AFF_STOP_BIT;
  // --- pauses ---
  std::array<QLabel*, 2> PIC_PAUSE;
  std::array<QLabel*, 2> PIC_DB9;
  std::array<QCheckBox*, 2> PAUSE;
  QPushButton* PAUSE_ALL;
  QLabel* PIC_PAUSE_ALL;
  std::array<QLabel*, 2> PIC_MAIN;
  QLabel* PIC_PIPE_END;
  // --- display frame ---
  QFrame* FR_MONITOR;
  TrafficDisplay* ECRALL;
  QPushButton* FLUSH_ALL;
  QLabel* L;
  QLineEdit* NB_LIGNE;
  QFrame* VERTP;
  QPushButton* BOUT_CAPTURE;
  QLineEdit* CAPTURE;
  QTimer* TIM_COMMIT;
  QCheckBox* SW_TIMESTAMP;
  std::array<QLabel*, 2> PIC_TIMESTAMP;
  // --- window ---
  QPushButton* B_MAX_MIN;
  QPushButton* ICO_MAX;
  QPushButton* ICO_MIN;
  QLabel* Picture1;
  QLabel* URLLink1_0;
  QLabel* ICO_URL;
  QLabel* Picture5;
  QLabel* Picture2_0;
  // --- footer with the send line ---
  QFrame* PIC_FOOTER;
  QPushButton* B_MACRO;
  QLineEdit* TXT_SEND;
  std::array<QPushButton*, 2> SEND;
  QLabel* Label4;
  // Palette shapes: code compares with and copies their colours.
  QFrame* VERT;
  QFrame* ROUGE;
  QFrame* NOIR;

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
  void connectHandlers();
  void layOut();
  void fillList(QComboBox* box, const QStringList& items, const QString& defaultText);
  void setBackground(const QLabel* picture);

  TopWindow* top_;
  QPixmap pauseNormal_;
  QPixmap pausePressed_;
  QPixmap background_;
  QColor backgroundRest_;
};
