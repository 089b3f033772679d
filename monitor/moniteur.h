#pragma once
// The monitor window: port panel, traffic display with its capture bar, and
// the send line. Its controls keep the names the rest of the program reads.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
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

  // The window's load: opens both ports and fills the setting lists.
  void load();
  // The window's unload at shutdown.
  void unload();

  // Handlers that other windows and the start-up run.
  void LST_VSP_NO_Click();
  void LST_VSP_NO_Change();
  void INP_COMM_Change();
  void BOUT_CAPTURE_Click();
  void FLUSH_ALL_Click();
  void B_MAN_VIRT_PORT_Click(const QString& answer);
  void PAUSE_Click(int index);
  void PAUSE_ALL_Click();
  void SW_TIMESTAMP_Click();
  void TIM_COMMIT_Timer();

  // The device settings text as the panel shows it: "9600,N,8,1".
  std::string deviceSettingsText() const;
  std::string textOf(const QComboBox* box) const;
  std::string textOf(const QLineEdit* box) const;
  void setText(QComboBox* box, const std::string& text);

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
  QLabel* PIC_PIPE_END;
  // --- display frame ---
  QFrame* FR_MONITOR;
  TrafficDisplay* ECRALL;
  QPushButton* FLUSH_ALL;
  QLabel* L;
  QLineEdit* NB_LIGNE;
  QPushButton* BOUT_CAPTURE;
  QLineEdit* CAPTURE;
  QTimer* TIM_COMMIT;
  QCheckBox* SW_TIMESTAMP;
  std::array<QLabel*, 2> PIC_TIMESTAMP;
  // --- window ---
  QPushButton* B_MAX_MIN;
  QFrame* PIC_FOOTER;
  QPushButton* B_MACRO;
  QLineEdit* TXT_SEND;
  std::array<QPushButton*, 2> SEND;
  QLabel* Label4;
  // Palette shapes: code compares with and copies their colours.
  QFrame* VERT;
  QFrame* ROUGE;
  QFrame* NOIR;
  QFrame* VERTP;

protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void build();
  void layOut();
  void fillList(QComboBox* box, const QStringList& items, const QString& defaultText);
  void setPauseLook(bool allPaused);

  TopWindow* top_;
  bool allPausedLook_ = false;
  QColor pauseAllColour_;
};
