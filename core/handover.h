#pragma once
// Work handed from another thread (the I/O thread, the capture writer) to the
// thread that owns this object, run there in the order it was handed over.
// Qt's queued calls would carry it as well, but they synchronise inside Qt,
// out of ThreadSanitizer's sight; this queue's lock and its eventfd are in it.
#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

namespace msm {

class Handover : public QObject {
  Q_OBJECT
 public:
  explicit Handover(QObject* parent = nullptr);
  ~Handover() override;

  // Any thread. What is posted after the owner is gone is never run.
  void post(std::function<void()> fn);

 private:
  void runPosted();

  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  int wake_ = -1;  // eventfd: posters ring, the owner's notifier listens
};

}  // namespace msm
