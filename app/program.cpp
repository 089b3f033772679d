#include "app/program.h"

#include <unistd.h>

#include <QMetaMethod>
#include <cstdio>

#include "core/net/net_addresses.h"
#include "core/shared_virtual_port.h"

namespace msm {

Program::Program(const Options& options, QObject* parent)
    : QObject(parent),
      options_(options),
      engine_(std::make_unique<Engine>(nullptr, makeVirtualPort(options.listenAddress))),
      tables_(std::make_unique<TableStore>(*engine_)) {
  // The table file of the name shown always carries the latest settings.
  connect(engine_.get(), &Engine::saveRequested, this, &Program::saveTableAutomatically);
  connect(tables_.get(), &TableStore::problem, this, &Program::tell);
}

Program::~Program() {
  shutdown();
  if (!options_.device.empty()) net::nameDevice({});
}

void Program::saveTableAutomatically() {
  if (options_.device.empty() && !options_.settings) tables_->save(false);
}

void Program::tell(const QString& problem) {
  if (isSignalConnected(QMetaMethod::fromSignal(&Program::problem)))
    emit this->problem(problem);
  else
    std::fprintf(stderr, "%s\n", problem.toLocal8Bit().constData());
}

void Program::loadTable() { tables_->load(); }

void Program::start() {
  using F = Engine::Field;
  // 1. The support link's target.
  composeSupportLink();
  // 2. The working folder.
  const std::string folder = options_.folder.empty() ? currentFolder() : workingFolder(options_.folder);
  engine_->setWorkingFolder(folder);
  showFolder(folder);
  // The device named on the command line stands for every port number.
  if (!options_.device.empty()) net::nameDevice(options_.device);
  // 3. The monitor window's load: the virtual port as COM10, the device port
  // with the designed settings, then the lists' defaults.
  loadMonitor();
  engine_->setPanelText(F::VirtualName, "COM10");
  engine_->openVirtualPort();
  engine_->applyPanel();
  engine_->setPanelText(F::Baud, "9600");
  engine_->setPanelText(F::Parity, "N");
  engine_->setPanelText(F::DataBits, "8");
  engine_->setPanelText(F::StopBits, "1");
  showMonitor();
  // 4. The default table with its port settings.
  loadTable();
  // The line asked for on the command line, over the table's.
  if (options_.settings) {
    engine_->setPanelLine(*options_.settings);
    engine_->applyPanel();
  }
  // 5. A capture asked for on the command line starts with the loaded
  // settings in its header, before the application is read.
  if (!options_.captureName.empty()) {
    engine_->setCaptureName(options_.captureName);
    if (!engine_->startCapture(&captureError_) && captureError_.empty()) captureError_ = "it did not start";
  }
  if (!options_.timestamps.empty()) {
    engine_->setStampKind(options_.timestamps == "wall" ? StampKind::Wall : StampKind::Elapsed);
    engine_->setTimeStamps(true);
  }
  if (options_.gapMs > 0)
    engine_->setPacketGap(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::milli>(options_.gapMs)));
  if (!options_.pcapPath.empty()) {
    pcap_ = std::make_unique<PcapCapture>(*engine_);
    if (options_.pcapPath == "-")
      pcap_->startOn(STDOUT_FILENO);
    else if (!pcap_->startAt(options_.pcapPath, true, &pcapError_) && pcapError_.empty())
      pcapError_ = "it did not start";
  }
  // 6. The names on offer and the grid's header row.
  listTableNames();
  // 7. The opening that stays; the application is read from now on.
  engine_->applyPanel();
  engine_->startForwarding();
  // 8. The monitor window docked below the top window, as wide.
  dockMonitor();
  // 9. Time stamps count from now.
  engine_->restartStampClock();
  // 10. The top window shown.
  showTopWindow();
}

void Program::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  engine_->shutdown();
  // What passed until the end, to the last packet.
  if (pcap_) pcap_->close();
  hideWindows();
  emit ended();
}

}  // namespace msm
