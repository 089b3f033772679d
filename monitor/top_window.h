#pragma once
// What the monitor window asks of the top window, which hosts the traffic
// core. Kept abstract so the monitor does not depend on the table editor.
#include <cstdint>
#include <string>

class COMM;
class VSPort;
class QWidget;
namespace msm {
struct Globals;
}

class TopWindow {
public:
  virtual ~TopWindow() = default;
  virtual void CHECK_NO(int16_t NO_ECR, const std::string& LIGNE_CARAC) = 0;
  virtual void INIT_SERIAL_DIRECT() = 0;
  virtual void SAVE_CONFIG() = 0;
  virtual void CLOSE_CAPTURE() = 0;
  virtual void VSPort_OnOpenClose(bool opened) = 0;
  virtual COMM& comm() = 0;
  virtual VSPort& vsport() = 0;
  virtual msm::Globals& globals() = 0;
  virtual std::string AFF_DIR() const = 0;
  // The device poll's interval follows the settle slider.
  virtual void setPollInterval(int ms) = 0;
  // A pause ended or the poll's guard changed: look at the device port again.
  virtual void wakePoll() = 0;
  // Records now what already passed and waits to be recorded, before
  // something changes how it would be recorded (a clear, a capture start).
  virtual void RECORD_PASSED() = 0;
  virtual QWidget* widget() = 0;
};
