#include "tables/table_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/atomic_file.h"
#include "tables/table_file.h"

namespace msm {

namespace {

// A name that keeps the file in the working folder.
bool nameStaysInFolder(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

QString systemText(const std::string& text) { return QString::fromLocal8Bit(text.data(), qsizetype(text.size())); }

// Reads a table file whole; false with the system's reason when it cannot
// (only regular files are read, and opening never waits).
bool readWhole(const std::string& path, std::string* bytes, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "not a regular file";
    ::close(fd);
    return false;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      bytes->append(buf, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *error = std::strerror(errno);
    ::close(fd);
    return n == 0;
  }
}

}  // namespace

TableStore::TableStore(Engine& engine, QObject* parent) : QObject(parent), engine_(engine) {}

std::string TableStore::path() const { return tablePath(engine_.workingFolder(), name_); }

void TableStore::load() {
  entriesRead_ = 0;
  if (!nameStaysInFolder(name_)) {
    emit problem(QStringLiteral("\"%1\" cannot name a table file").arg(systemText(name_)));
    return;
  }
  const std::string file = path();
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
    applyPreset(Preset::Ascii2);
    return;
  }
  std::string bytes, error;
  if (!readWhole(file, &bytes, &error)) {
    applyPreset(Preset::Ascii2);
    if (keptFromAutoSave_ != file) {
      keptFromAutoSave_ = file;
      emit problem(QStringLiteral("%1: %2 (the ASCII 2 table is shown; only a save of yours replaces the file)")
                       .arg(systemText(file), systemText(error)));
    }
    return;
  }
  const TableFileContents contents = parseTableFile(bytes);
  CarTable table = engine_.table();
  for (size_t c = 0; c < contents.entries.size(); ++c) table[c] = contents.entries[c];
  entriesRead_ = contents.entries.size();
  engine_.setTable(table);
  static const Engine::Field kFields[] = {Engine::Field::Baud, Engine::Field::Parity, Engine::Field::DataBits,
                                          Engine::Field::StopBits, Engine::Field::PortNumber};
  for (size_t i = 0; i < contents.settings.size(); ++i)
    engine_.setPanelText(kFields[i], panelTextFromLine(int(i), contents.settings[i]));
  // A table that changes only parity, data or stop bits brings them into
  // force too.
  engine_.reopenDevice();
}

bool TableStore::save(bool byUser, std::string* error) {
  std::string why;
  if (!error) error = &why;
  if (!nameStaysInFolder(name_)) {
    *error = "\"" + name_ + "\" cannot name a table file";
    return false;
  }
  const std::string file = path();
  if (!byUser && file == keptFromAutoSave_) {
    *error = file + ": it could not be read, so only a save of yours replaces it";
    return false;
  }
  using F = Engine::Field;
  const PanelSettings settings{engine_.panelText(F::Baud), engine_.panelText(F::Parity), engine_.panelText(F::DataBits),
                               engine_.panelText(F::StopBits), engine_.panelText(F::PortNumber)};
  if (!writeFileAtomic(file, tableFileBytes(engine_.table(), settings), error)) return false;
  if (file == keptFromAutoSave_) keptFromAutoSave_.clear();
  return true;
}

std::vector<std::string> TableStore::names() const { return tableNames(engine_.workingFolder()); }

void TableStore::applyPreset(Preset preset) {
  CarTable table = engine_.table();
  msm::applyPreset(table, preset);
  engine_.setTable(table);
}

}  // namespace msm
