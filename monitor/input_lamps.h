#pragma once
// The device's input lines as four small lamps, CTS, DSR, DCD and RI: lit
// while the line is on, dark while off, grey while the device port cannot
// tell (not open, or a pty, which has no modem lines). A view of the
// engine's control lines; main thread.
#include <QWidget>
#include <array>
#include <optional>

namespace msm {

class Engine;

class InputLamp : public QWidget {
  Q_OBJECT
 public:
  InputLamp(const char* line, const char* meaning, QWidget* parent = nullptr);

  // On, off, or unknown.
  std::optional<bool> state() const { return state_; }
  void setState(std::optional<bool> state);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString line_, meaning_;
  std::optional<bool> state_;
};

class InputLamps : public QWidget {
  Q_OBJECT
 public:
  explicit InputLamps(const Engine& engine, QWidget* parent = nullptr);

  // CTS, DSR, DCD, RI.
  const std::array<InputLamp*, 4>& lamps() const { return lamps_; }

 private:
  void showLines();

  const Engine& engine_;
  std::array<InputLamp*, 4> lamps_{};
};

}  // namespace msm
