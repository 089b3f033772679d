#include "app/program.h"

#include <QMessageBox>
#include <QMetaMethod>

#include <cstdio>

#include "core/shared_virtual_port.h"
#include "monitor/monitor_window.h"
#include "tables/table_editor_window.h"

namespace msm {

Program::Program(const Options& options, QObject* parent)
    : QObject(parent),
      options_(options),
      engine_(std::make_unique<Engine>(nullptr, makeVirtualPort(options.listenAddress))),
      tables_(std::make_unique<TableStore>(*engine_)) {
  if (options_.windows) {
    top_ = std::make_unique<TableEditorWindow>(*engine_, *tables_);
    monitor_ = std::make_unique<MonitorWindow>(*engine_, top_.get());
    connect(top_.get(), &TableEditorWindow::closed, this, &Program::shutdown);
    connect(monitor_.get(), &MonitorWindow::portNumberLeft, this, [this] { tables_->save(false); });
  }
  // The table file of the name shown always carries the latest settings.
  connect(engine_.get(), &Engine::saveRequested, this, [this] { tables_->save(false); });
  connect(tables_.get(), &TableStore::problem, this, &Program::tell);
}

Program::~Program() { shutdown(); }

void Program::tell(const QString& problem) {
  if (!top_) {
    if (isSignalConnected(QMetaMethod::fromSignal(&Program::problem)))
      emit this->problem(problem);
    else
      std::fprintf(stderr, "%s\n", problem.toLocal8Bit().constData());
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Warning, top_->windowTitle(), problem, QMessageBox::Ok, top_.get());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void Program::start() {
  using F = Engine::Field;
  // 1. The support link's target.
  if (top_) top_->helpAndLinks().composeSupportLink(top_->windowTitle());
  // 3. The working folder.
  const std::string folder = options_.folder.empty() ? currentFolder() : workingFolder(options_.folder);
  engine_->setWorkingFolder(folder);
  if (top_) top_->showFolder(folder);
  // 4. The monitor window's load: the virtual port as COM10, the device port
  // with the designed settings, then the lists' defaults.
  if (monitor_) monitor_->load();
  engine_->setPanelText(F::VirtualName, "COM10");
  engine_->openVirtualPort();
  engine_->reopenDevice();
  engine_->setPanelText(F::Baud, "9600");
  engine_->setPanelText(F::Parity, "N");
  engine_->setPanelText(F::DataBits, "8");
  engine_->setPanelText(F::StopBits, "1");
  if (monitor_) monitor_->show();
  // 5. The default table with its port settings.
  if (top_)
    top_->loadTable();
  else
    tables_->load();
  // 6. A capture asked for on the command line starts with the loaded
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
  // 8., 9. The names on offer and the grid's header row.
  if (top_) {
    top_->listTableNames();
    top_->fillHeaderRow();
  }
  // 10. The opening that stays; the application is read from now on.
  engine_->reopenDevice();
  engine_->startForwarding();
  // 11. The monitor window docked below the top window, as wide.
  if (monitor_) {
    monitor_->resize(std::max(top_->width(), monitor_->minimumWidth()), monitor_->height());
    monitor_->setMinimumWidth(top_->width());
    top_->helpAndLinks().docking().setFollower(monitor_.get());
    top_->helpAndLinks().docking().dock();
  }
  // 12. Time stamps count from now.
  engine_->restartStampClock();
  // 13.
  if (top_) top_->show();
}

void Program::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  engine_->shutdown();
  if (monitor_) monitor_->hide();
  if (top_) top_->hide();
  emit ended();
}

}  // namespace msm
