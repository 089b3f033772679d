/*
 * Runs callables posted from any thread on the thread that owns this object, in the order they
 * were posted. post appends to the queue under the mutex and writes 1 to the eventfd. The
 * QSocketNotifier then calls runPosted on the owner's thread, which empties the counter, swaps the
 * whole batch out under the lock and runs it with the lock released.
 */
#include "core/handover.h"

#include <QPointer>
#include <QSocketNotifier>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace msm {

Handover::Handover(QObject* parent) : QObject(parent) {
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) qFatal("eventfd: %s", std::strerror(errno));
  auto* notifier = new QSocketNotifier(wake_, QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, &Handover::runPosted);
}

Handover::~Handover() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.clear();
  }
  ::close(wake_);
}

void Handover::post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  const uint64_t one = 1;
  while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Handover::runPosted() {
  uint64_t rung;
  while (::read(wake_, &rung, sizeof rung) > 0) {
  }
  std::deque<std::function<void()>> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Work posted while this batch runs rings the eventfd again and waits for the next
    // notification.
    taken.swap(posted_);
  }
  // What runs may delete the owner, and this with it.
  const QPointer<Handover> alive(this);
  for (auto& fn : taken) {
    if (!alive) return;
    fn();
  }
}

}  // namespace msm
