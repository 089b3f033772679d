#pragma once
// The program's own binary run as a user runs it: arguments, environment,
// current folder, and what it prints on each output. The event loop runs
// while waiting, so the ptys of the test keep working meanwhile.
#include <QDir>
#include <QProcess>
#include <QTest>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace msmtest {

class ProgramRun {
 public:
  struct Setup {
    std::vector<std::string> arguments;
    std::string currentFolder;
    // Without a display: no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM.
    bool noDisplay = false;
    std::vector<std::pair<std::string, std::string>> environment;
    // Runs in the child between fork and exec (system calls only).
    std::function<void()> inChild;
  };

  explicit ProgramRun(const Setup& setup) {
    QStringList arguments;
    for (const std::string& a : setup.arguments) arguments << QFile::decodeName(QByteArray::fromStdString(a));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (setup.noDisplay)
      for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    for (const auto& [name, value] : setup.environment)
      env.insert(QString::fromStdString(name), QString::fromStdString(value));
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(QFile::decodeName(QByteArray::fromStdString(setup.currentFolder)));
    if (setup.inChild) process_.setChildProcessModifier(setup.inChild);
    process_.start(QStringLiteral(MSM_PROGRAM_PATH), arguments);
  }
  ~ProgramRun() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  bool started(int ms = 10000) { return process_.waitForStarted(ms); }
  qint64 pid() const { return process_.processId(); }
  // Waits for the end with the event loop running.
  bool ended(int ms = 20000) {
    return QTest::qWaitFor([&] { return process_.state() == QProcess::NotRunning; }, ms);
  }
  bool endedNormally() const { return process_.exitStatus() == QProcess::NormalExit; }
  int exitCode() const { return process_.exitCode(); }

  // Everything printed so far.
  const std::string& out() {
    out_ += process_.readAllStandardOutput().toStdString();
    return out_;
  }
  const std::string& err() {
    err_ += process_.readAllStandardError().toStdString();
    return err_;
  }

 private:
  QProcess process_;
  std::string out_, err_;
};

// The names in a folder, hidden ones included.
inline std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  const QDir dir(QFile::decodeName(QByteArray::fromStdString(folder)));
  for (const QString& name :
       dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
    names.insert(QFile::encodeName(name).toStdString());
  return names;
}

}  // namespace msmtest
