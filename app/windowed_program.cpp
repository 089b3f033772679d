/*
 * Gives the steps Program's start-up and shutdown leave to windows to the top window and the
 * monitor window, each override forwarding to one of them in the order Program::start() runs them.
 * The top window is built first because the monitor is handed it, and problems become warning
 * boxes over the top window.
 */
#include "app/windowed_program.h"

#include <QMessageBox>
#include <algorithm>

#include "monitor/monitor_window.h"
#include "tables/table_editor_window.h"

namespace msm {

WindowedProgram::WindowedProgram(const Options& options, QObject* parent)
    : Program(options, parent),
      top_(std::make_unique<TableEditorWindow>(engine(), tables())),
      monitor_(std::make_unique<MonitorWindow>(engine(), top_.get())) {
  connect(top_.get(), &TableEditorWindow::closed, this, &Program::shutdown);
  // Leaving a port number field saves the table, unless the device or line came from the command
  // line.
  connect(monitor_.get(), &MonitorWindow::portNumberLeft, this, &WindowedProgram::saveTableAutomatically);
}

// The windows are hidden while they still exist.
WindowedProgram::~WindowedProgram() { shutdown(); }

void WindowedProgram::composeSupportLink() { top_->helpAndLinks().composeSupportLink(top_->windowTitle()); }

void WindowedProgram::showFolder(const std::string& folder) { top_->showFolder(folder); }

void WindowedProgram::loadMonitor() { monitor_->load(); }

void WindowedProgram::showMonitor() { monitor_->show(); }

void WindowedProgram::loadTable() { top_->loadTable(); }

void WindowedProgram::listTableNames() {
  top_->listTableNames();
  top_->fillHeaderRow();
}

void WindowedProgram::dockMonitor() {
  // Widens the monitor to the top window's width, never below its own minimum, before raising that
  // minimum to the top's width.
  monitor_->resize(std::max(top_->width(), monitor_->minimumWidth()), monitor_->height());
  monitor_->setMinimumWidth(top_->width());
  top_->helpAndLinks().docking().setFollower(monitor_.get());
  top_->helpAndLinks().docking().dock();
}

void WindowedProgram::showTopWindow() { top_->show(); }

void WindowedProgram::hideWindows() {
  monitor_->hide();
  top_->hide();
}

void WindowedProgram::tell(const QString& problem) {
  auto* box =
      new QMessageBox(QMessageBox::Warning, top_->windowTitle(), problem, QMessageBox::Ok, top_.get());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace msm
