#pragma once
// The virtual port in a scratch folder, with a sink that plays the engine on
// the I/O thread and a log of the port's reports in the order they came.
#include <QObject>
#include <QTest>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/io_loop.h"
#include "core/vsport.h"
#include "support/pty_fixture.h"

namespace vsporttest {

using msm::VSPort;

// Runs fn on the I/O thread, where the port's traffic calls belong.
inline void onLoop(const std::function<void()>& fn) { msm::IoLoop::instance().call(fn); }

// Takes what the application writes, as the engine would.
class TestSink : public msm::PortSink {
 public:
  bool offered(const char* data, size_t size) override {
    if (!accepting_) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(data, size);
    }
    if (answer_) answer_(std::string(data, size));
    return true;
  }
  bool mayRead() const override { return mayRead_; }

  std::string received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  size_t receivedSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
  }
  std::string take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    all.swap(received_);
    return all;
  }
  void setAccepting(bool on) { accepting_ = on; }
  void setMayRead(bool on) { mayRead_ = on; }
  // Called on the I/O thread with each chunk taken, as the engine forwards
  // it; set while no traffic flows.
  void setAnswer(std::function<void(const std::string&)> answer) {
    onLoop([&] { answer_ = std::move(answer); });
  }

 private:
  std::atomic<bool> accepting_{true};
  std::atomic<bool> mayRead_{true};
  mutable std::mutex mutex_;
  std::string received_;
  std::function<void(const std::string&)> answer_;  // I/O thread
};

// Stop bits as the index 0, 1, 2 for 1, 1.5, 2; parity 0 to 4 for none,
// odd, even, mark, space.
inline std::string describe(const msm::LineChange& line) {
  std::string text = "set";
  if (line.baud) text += " baud " + std::to_string(*line.baud);
  if (line.stopBits) text += " stops " + std::to_string(int(*line.stopBits));
  if (line.dataBits) text += " bits " + std::to_string(*line.dataBits);
  if (line.parity) text += " parity " + std::to_string(int(*line.parity));
  return text;
}

// The port's reports as they reached the main thread: "open", "close",
// "set baud 19200 stops 0".
class ReportLog {
 public:
  explicit ReportLog(VSPort& port) {
    QObject::connect(&port, &VSPort::openedChanged, &context_,
                     [this](bool opened) { entries_.push_back(opened ? "open" : "close"); });
    QObject::connect(&port, &VSPort::lineSet, &context_,
                     [this](const msm::LineChange& line) { entries_.push_back(describe(line)); });
  }
  const std::vector<std::string>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  size_t count(const std::string& entry) const {
    size_t n = 0;
    for (const auto& e : entries_) n += e == entry;
    return n;
  }
  std::string text() const {
    std::string all;
    for (const auto& e : entries_) all += (all.empty() ? "" : ", ") + e;
    return all;
  }
  std::string last() const { return entries_.empty() ? std::string() : entries_.back(); }
  bool waitFor(size_t n, int timeoutMs = 2000) {
    return QTest::qWaitFor([&] { return entries_.size() >= n; }, timeoutMs);
  }
  bool waitForLast(const std::string& entry, int timeoutMs = 2000) {
    return QTest::qWaitFor([&] { return last() == entry; }, timeoutMs);
  }
  void clear() { entries_.clear(); }

 private:
  QObject context_;
  std::vector<std::string> entries_;
};

// A port opened as COM10 in a scratch folder, its sink and its reports.
struct LinkedPort {
  msmtest::ScratchFolder folder;
  TestSink sink;
  VSPort port;
  ReportLog log{port};
  LinkedPort() {
    port.setWorkingFolder(folder.path());
    port.setSink(&sink);
  }
  std::string link() const { return folder.file("COM10"); }
  bool open() { return port.open("COM10"); }
  // Bytes for the application, as the engine hands them on the I/O thread.
  void write(const std::string& bytes) {
    onLoop([&] { port.write(bytes.data(), bytes.size()); });
  }
};

}  // namespace vsporttest
