#pragma once
// The run as a whole: the start-up and shutdown sequences, in one place,
// wiring the engine and the table files. Needs no window: a run without
// windows is this class itself; the windows join it through the steps a
// windowed shell (app/windowed_program.h) fills in.
#include <QObject>
#include <memory>
#include <optional>
#include <string>

#include "app/working_folder.h"
#include "core/engine.h"
#include "core/pcap_capture.h"
#include "tables/table_store.h"

namespace msm {

class Program : public QObject {
  Q_OBJECT
 public:
  struct Options {
    // The working folder's bytes; empty: the current directory.
    std::string folder;
    // Where the virtual port listens for applications over the network, as
    // --listen gives it ("ADDRESS[:PORT]"); empty: loopback, on the port its
    // name gives.
    std::string listenAddress;
    // A capture run from the start into <captureName>.LOG; empty: none.
    std::string captureName;
    // Time stamps on from the start: "wall" or "elapsed"; empty: as designed.
    std::string timestamps = {};
    // The silence that ends a packet, in ms; 0: from the device's settings.
    double gapMs = 0;
    // The conversation as pcap into this file from the start; "-": standard
    // output; empty: none.
    std::string pcapPath = {};
    // The device port and its line for the run, as --device and --settings
    // give them; the table file keeps its own (none: as the table says).
    std::string device = {};
    std::optional<LineSettings> settings = {};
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
  // The same for the pcap asked for.
  const std::string& pcapError() const { return pcapError_; }
  PcapCapture* pcap() { return pcap_.get(); }

  Engine& engine() { return *engine_; }
  TableStore& tables() { return *tables_; }

 signals:
  void ended();
  // Without windows, a problem the windows would show in a message box
  // (a table file that cannot be saved, ...). Printed on standard error
  // when nobody listens.
  void problem(const QString& text);

 protected:
  // The windows' parts of the start-up, in the order it runs them; without
  // windows each does nothing, but for the table's load.
  virtual void composeSupportLink() {}
  virtual void showFolder(const std::string& /*folder*/) {}
  virtual void loadMonitor() {}
  virtual void showMonitor() {}
  virtual void loadTable();
  virtual void listTableNames() {}
  virtual void dockMonitor() {}
  virtual void showTopWindow() {}
  // And of the shutdown.
  virtual void hideWindows() {}
  // A problem for the user to hear of.
  virtual void tell(const QString& problem);
  // The table file of the name shown takes the latest settings, unless the
  // run's device or line came from the command line: those are the run's.
  void saveTableAutomatically();

 private:
  Options options_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<TableStore> tables_;
  bool shutDown_ = false;
  std::string captureError_;
  std::unique_ptr<PcapCapture> pcap_;
  std::string pcapError_;
};

}  // namespace msm
