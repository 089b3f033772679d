#pragma once
// The virtual port offered to the application: a Linux pseudo-terminal whose
// slave is published as a symbolic link NAME in the working folder.
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/handover.h"
#include "core/ports.h"

namespace msm {

class VSPort : public VirtualPort {
  Q_OBJECT
 public:
  explicit VSPort(QObject* parent = nullptr);
  ~VSPort() override;

  void setWorkingFolder(const std::string& folder) override;
  void setSink(PortSink* sink) override;

  bool open(const std::string& name) override;
  // Reports nothing: the caller asked for it (at shutdown a report would
  // reopen the device port behind its back).
  void close() override;
  bool isOpen() const override;
  bool isOpenAs(const std::string& name) const override;
  bool purge() override;
  // A pty has no modem lines to show.
  void setDsr(bool) override {}
  void setCts(bool) override {}
  void setLineInForce(const LineSettings& line) override;

  QString where() const override;
  QString errorString() const override { return error_; }

  void write(const char* data, size_t size) override;
  size_t pendingWrite() const override;
  size_t waiting() const override;
  std::string takeWaiting() override;

  // The slave's path (/dev/pts/N) and the link's path; empty when closed.
  QString slavePath() const;
  QString linkPath() const;
  // Whether an application holds the port, as the I/O thread knows it now.
  bool applicationHoldsPort() const;

 private:
  class Pty;
  friend class Pty;

  // Reports from the I/O thread, applied in order on the main thread.
  void queueReport(uint64_t session, std::function<void(VSPort*)> apply);

  // Declared first, destroyed last: the I/O thread's reports go through it.
  Handover* reports_;
  std::unique_ptr<Pty> pty_;
  // The main thread's own: see the top of vsport.cpp.
  std::string folder_;
  std::string name_;
  std::string link_;
  std::string slave_;
  uint64_t session_ = 0;  // the open port's; reports of an older one are dropped
  QString error_;
};

}  // namespace msm
