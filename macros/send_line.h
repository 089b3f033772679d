#pragma once
// What the macro window needs of the monitor window's send line: a macro goes
// out exactly as a send button sends what is typed, but handed over whole.
// It never passes through the send box, which holds the user's own text and
// could not hold every macro (a line edit cuts text at 32767 characters).
#include <QString>

namespace msm {

class SendLine {
 public:
  virtual ~SendLine() = default;
  // Sends `text` as send button `index` sends the send box's text: 0 to the
  // application, 1 to the device; escapes and comments expanded, nothing
  // while that side is blocked or when the text is empty. It has finished
  // its work (expanding, sending and recording, or nothing) when it returns.
  virtual void send(int index, const QString& text) = 0;
};

}  // namespace msm
