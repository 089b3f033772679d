#pragma once
// The table files of the working folder seen from the program: loading a
// table brings its port settings into the engine, saving keeps the engine's
// table with the panel's settings, and the names on offer. No window needed:
// the headless program uses it as the top window does.
#include <QObject>
#include <QString>
#include <string>
#include <vector>

#include "core/engine.h"
#include "tables/presets.h"

namespace msm {

class TableStore : public QObject {
  Q_OBJECT
 public:
  explicit TableStore(Engine& engine, QObject* parent = nullptr);

  // The table's name as the name box holds it: the bytes of a file name.
  const std::string& name() const { return name_; }
  void setName(const std::string& name) { name_ = name; }

  // Loads the table of the current name with its port settings, then
  // reopens the device port with them. No file: the ASCII 2 table, the
  // settings untouched. A file that exists but cannot be read: the ASCII 2
  // table in memory, and that file is kept from automatic saves.
  void load();
  // Writes the table and the panel's settings under the current name. An
  // automatic save (the application set its line, the port box was left)
  // never replaces a file that could not be read; only the user's does.
  bool save(bool byUser, std::string* error = nullptr);
  // The names of the table files in the working folder, as listed.
  std::vector<std::string> names() const;
  // Replaces the whole table with a preset (no file is touched).
  void applyPreset(Preset preset);
  // How many entries the last load read (the grid's current column follows).
  size_t entriesRead() const { return entriesRead_; }

 signals:
  // Something the user must hear of, told once: a table file that could not
  // be read, a name that cannot be used.
  void problem(const QString& reason);

 private:
  std::string path() const;

  Engine& engine_;
  std::string name_ = "VAZEDEV";
  std::string keptFromAutoSave_;  // the path of a file that could not be read
  size_t entriesRead_ = 0;
};

}  // namespace msm
