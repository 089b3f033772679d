#pragma once
// The top window: the translation table editor, and host of the traffic core
// (both ports, the device poll and the road every chunk takes).
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTime>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <vector>
#include <string>
#include <string_view>

#include "core/comm.h"
#include "core/globals.h"
#include "core/pass_buffer.h"
#include "core/vsport.h"
#include "monitor/top_window.h"
#include "tables/presets.h"

class Moniteur;

class VAZEDEV : public QWidget, public TopWindow {
  Q_OBJECT
public:
  explicit VAZEDEV(QWidget* parent = nullptr);
  ~VAZEDEV() override;

  // The start-up sequence; the window is shown at its end.
  void load();
  // The shutdown sequence (closing the window runs it, then the program ends).
  void shutdown();

  // TopWindow
  void CHECK_NO(int16_t NO_ECR, const std::string& LIGNE_CARAC) override;
  void INIT_SERIAL_DIRECT() override;
  void SAVE_CONFIG() override;
  void CLOSE_CAPTURE() override;
  void VSPort_OnOpenClose(bool opened) override;
  COMM& comm() override { return COMM_; }
  VSPort& vsport() override { return VSPort_; }
  msm::Globals& globals() override { return g_; }
  std::string AFF_DIR() const override;
  void setPollInterval(int ms) override;
  void wakePoll() override;
  QWidget* widget() override { return this; }

  void LOAD_CONFIG();
  void INI_NOM();
  void VSPort_OnBaudRate(int32_t baud);
  void VSPort_OnLineControl(int32_t stopBits, int32_t parity, int32_t dataBits);
  void TimerPOL_Timer();
  void TIM_VSPORT_Timer();
  // Holds back the application while the device port has much queued.
  // Records, in the order they passed, the chunks forwarded since the last
  // call (on the display and in the capture).
  void RECORD_PASSED() override;

  // Presets.
  void FILL_ASCII(int first, int last);
  void FILL_DEC(int first, int last);
  void FILL_HEX(int first, int last);
  void SET_MEMONIC(int code, const std::string& text);
  void runPreset(msm::Preset preset);
  void MODE_DEFAULT_Click();

  Moniteur* monitor() { return mon_.get(); }
  // Entry c of the table, written with its grid cell.
  void setEntry(int c, const std::string& text);

  // Controls.
  QTableWidget* TABLEAU;
  QLabel* Picture3;
  QLabel* Picture4;
  QPushButton* B_SEARCH_ASCII;
  QLineEdit* ASCII;
  QLabel* Label2_3;
  QPlainTextEdit* TEXTE;
  QComboBox* NOM_CFG;
  QPushButton* SAVE_NOM;
  QPushButton* MODE_HEX;
  QPushButton* MODE_DEC;
  QPushButton* MODE_ASCII;
  QPushButton* ASCII3;
  QPushButton* MODE_BIN;
  QPushButton* MODE_CLEAR;
  QPushButton* MODE_DEFAULT;
  QPushButton* ASCII2;
  QPushButton* Command1;
  QLabel* AFF_DIR_;
  QLabel* URL_SUPPORT;
  QFrame* VERT;
  QFrame* ROUGE;
  QFrame* NOIR;
  QFrame* VERTP;
  QTimer TimerPOL;

  // Target of the support mail link, composed at start-up.
  QString supportTarget() const { return supportTarget_; }

signals:
  // The run is over: the program ends.
  void ended();

protected:
  void closeEvent(QCloseEvent* e) override;

private:
  void build();
  void fill(msm::Form form, int first, int last);
  std::string panelText(int line) const;

  // The record half of CHECK_NO: stamp, display limit, colour, capture.
  // `passed` is when the chunk went through, for its time stamp.
  void RECORD(int16_t NO_ECR, std::string_view LIGNE_CARAC, const QTime& passed);
  // With the I/O lock held: sends a chunk on and queues it for recording.
  void FORWARD(int16_t NO_ECR, const char* data, size_t size);
  void PASS(int16_t NO_ECR, const char* data, size_t size);
  // What the I/O thread may do without us: forward the device's bytes at
  // once (no pause, no settling), drop the application's (paused).
  void updateForwarding();

  COMM COMM_;
  VSPort VSPort_;
  // Chunks already forwarded and waiting to be recorded; guarded, like the
  // two flags, by the I/O lock.
  struct Passed {
    int16_t NO_ECR;
    size_t start, size;                        // its bytes in passedData_
    std::chrono::steady_clock::time_point at;  // when its first byte passed
  };
  // Reading stops once this much waits to be recorded; one pass of reads
  // may bring up to kPassSlack more.
  static constexpr size_t kRecordHold = 4 * 1024 * 1024, kPassSlack = 1024 * 1024;
  // The device is not read while this much waits for the application.
  static constexpr size_t kApplicationHold = 8 * 1024 * 1024;
  std::vector<Passed> passed_;
  msm::PassBuffer passedData_;
  // What RECORD_PASSED works on, kept for its room (main thread only).
  std::vector<Passed> recordingChunks_;
  msm::PassBuffer recordingData_;
  void recordChunks(const std::vector<Passed>& chunks, std::string_view data);
  size_t passedBytes_ = 0;
  bool passedAnnounced_ = false;  // a notice to record is timed
  bool passedPosted_ = false;     // RECORD_PASSED is on its way
  uint64_t passedTimer_ = 0;
  std::chrono::steady_clock::time_point firstPassed_, lastPassed_;
  // The window hears of what passed once the line has been quiet for
  // kQuiet, and never later than kLatest after the first byte.
  static constexpr std::chrono::milliseconds kQuiet{4}, kLatest{50};
  void armRecordNotice(std::chrono::steady_clock::duration delay);
  bool deviceDirect_ = false;
  bool applicationDropped_ = false;
  bool started_ = false;  // the start-up has opened the device port
  msm::Globals g_;
  std::unique_ptr<Moniteur> mon_;
  QString supportTarget_;
  bool shutDown_ = false;
};
