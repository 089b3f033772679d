#pragma once
// The run with both windows: the program's start-up and shutdown, with the
// top window and the monitor window taking their parts in them.
#include <memory>

#include "app/program.h"

namespace msm {

class TableEditorWindow;
class MonitorWindow;

class WindowedProgram : public Program {
  Q_OBJECT
 public:
  explicit WindowedProgram(const Options& options, QObject* parent = nullptr);
  ~WindowedProgram() override;

  TableEditorWindow* topWindow() { return top_.get(); }
  MonitorWindow* monitorWindow() { return monitor_.get(); }

 protected:
  void composeSupportLink() override;
  void showFolder(const std::string& folder) override;
  void loadMonitor() override;
  void showMonitor() override;
  void loadTable() override;
  void listTableNames() override;
  void dockMonitor() override;
  void showTopWindow() override;
  void hideWindows() override;
  void tell(const QString& problem) override;

 private:
  std::unique_ptr<TableEditorWindow> top_;
  std::unique_ptr<MonitorWindow> monitor_;
};

}  // namespace msm
