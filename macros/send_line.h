#pragma once
// What the macro window needs of the monitor window's send line: a macro is
// sent by putting it in the send box and pressing a send button, exactly as
// if the user had typed it there.
#include <QString>

namespace msm {

class SendLine {
 public:
  virtual ~SendLine() = default;
  // The send box's text, and replacing it.
  virtual QString sendText() const = 0;
  virtual void setSendText(const QString& text) = 0;
  // Presses a send button: 0 sends to the application, 1 to the device. It
  // takes the text from the send box as it stands and has finished its
  // work (expanding, sending and recording, or nothing) when it returns.
  virtual void pressSend(int index) = 0;
};

}  // namespace msm
