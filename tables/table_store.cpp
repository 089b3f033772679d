/*
 * Loads and saves the table files of the engine's working folder under the current name. load
 * refuses an unusable name, falls back to the ASCII 2 preset when the file is missing or
 * unreadable, and otherwise copies the file's entries and port settings into the engine before
 * applying the panel. An unreadable file's path is held in keptFromAutoSave_, so automatic saves
 * refuse that path until a user's save writes it.
 */
#include "tables/table_store.h"

#include "tables/table_file.h"
#include "tables/table_name.h"
#include "util/atomic_file.h"

namespace msm {

namespace {

// The bytes are taken by count in the local 8-bit encoding, for use in messages.
QString systemText(const std::string& text) { return QString::fromLocal8Bit(text.data(), qsizetype(text.size())); }

}  // namespace

TableStore::TableStore(Engine& engine, QObject* parent) : QObject(parent), engine_(engine) {}

std::string TableStore::path() const { return tablePath(engine_.workingFolder(), name_); }

void TableStore::load() {
  // Reset first, so a refused or failed load reports no entries read.
  entriesRead_ = 0;
  if (!tableNameIsSafe(name_)) {
    emit problem(QStringLiteral("\"%1\" cannot name a table file").arg(systemText(name_)));
    return;
  }
  const std::string file = path();
  const TableFileRead read = readTableFile(file);
  if (read.status == TableFileStatus::Missing) {
    applyPreset(Preset::Ascii2);
    return;
  }
  if (read.status == TableFileStatus::Unreadable) {
    applyPreset(Preset::Ascii2);
    // The problem is told once per file; reloading the same unreadable file stays silent.
    if (keptFromAutoSave_ != file) {
      keptFromAutoSave_ = file;
      emit problem(QStringLiteral("%1: %2 (the ASCII 2 table is shown; only a save of yours replaces the file)")
                       .arg(systemText(file), systemText(read.reason)));
    }
    return;
  }
  const TableFileContents& contents = read.contents;
  // Starts from the engine's current table, so only the entries the file holds are replaced.
  CarTable table = engine_.table();
  for (size_t c = 0; c < contents.entries.size(); ++c) table[c] = contents.entries[c];
  entriesRead_ = contents.entries.size();
  engine_.setTable(table);
  // Settings line i goes to kFields[i], in the file's order.
  static const Engine::Field kFields[] = {Engine::Field::Baud, Engine::Field::Parity, Engine::Field::DataBits,
                                          Engine::Field::StopBits, Engine::Field::PortNumber};
  for (size_t i = 0; i < contents.settings.size(); ++i)
    engine_.setPanelText(kFields[i], panelTextFromLine(int(i), contents.settings[i]));
  // A table that changes only parity, data or stop bits brings them into
  // force too.
  engine_.applyPanel();
}

bool TableStore::save(bool byUser, std::string* error) {
  std::string why;
  // When the caller wants no message, it goes into a local string instead.
  if (!error) error = &why;
  if (!tableNameIsSafe(name_)) {
    *error = "\"" + name_ + "\" cannot name a table file";
    return false;
  }
  const std::string file = path();
  if (!byUser && file == keptFromAutoSave_) {
    *error = file + ": it could not be read, so only a save of yours replaces it";
    return false;
  }
  using F = Engine::Field;
  // The line in force: a setting the device refused is not kept.
  const PanelSettings settings{engine_.keptPanelText(F::Baud), engine_.keptPanelText(F::Parity),
                               engine_.keptPanelText(F::DataBits), engine_.keptPanelText(F::StopBits),
                               engine_.panelText(F::PortNumber)};
  if (!writeFileAtomic(file, tableFileBytes(engine_.table(), settings), error)) return false;
  // Only a user's save can reach this for the held path, and writing it lifts the hold.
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
