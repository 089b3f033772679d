#pragma once
// The run as a whole: the start-up and shutdown sequences, in one place,
// wiring the engine, the table files and (unless headless) both windows.
#include <QObject>
#include <memory>
#include <string>

#include "app/working_folder.h"
#include "core/engine.h"
#include "tables/table_store.h"

class TableEditorWindow;
class MonitorWindow;

namespace msm {

class Program : public QObject {
  Q_OBJECT
 public:
  struct Options {
    bool windows = true;
    // The working folder's bytes; empty: the current directory.
    std::string folder;
    // Where the virtual port listens for applications over the network, as
    // --listen gives it ("ADDRESS[:PORT]"); empty: loopback, on the port its
    // name gives.
    std::string listenAddress;
    // A capture run from the start into <captureName>.LOG; empty: none.
    std::string captureName;
    // Time stamps on from the start: "wall" or "elapsed"; empty: as designed.
    std::string timestamps;
    // The silence that ends a packet, in ms; 0: from the device's settings.
    double gapMs = 0;
  };
  explicit Program(const Options& options, QObject* parent = nullptr);
  ~Program() override;

  // The start-up sequence: ports, table and settings, windows shown.
  void start();
  // The shutdown sequence; `ended` follows. Closing the top window runs it.
  void shutdown();

  // Why the capture asked for in the options could not start; empty when
  // it runs (or none was asked for).
  const std::string& captureError() const { return captureError_; }

  Engine& engine() { return *engine_; }
  TableStore& tables() { return *tables_; }
  TableEditorWindow* topWindow() { return top_.get(); }
  MonitorWindow* monitorWindow() { return monitor_.get(); }

 signals:
  void ended();
  // Without windows, a problem the windows would show in a message box
  // (a table file that cannot be saved, ...). Printed on standard error
  // when nobody listens.
  void problem(const QString& text);

 private:
  void tell(const QString& problem);

  Options options_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<TableStore> tables_;
  std::unique_ptr<TableEditorWindow> top_;
  std::unique_ptr<MonitorWindow> monitor_;
  bool shutDown_ = false;
  std::string captureError_;
};

}  // namespace msm
