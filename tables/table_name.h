#pragma once
// What may stand as a table name. The name box keeps names short and free of
// blanks and points as typed; saving and loading accept only names that stay
// a plain file of the working folder, since a name can also arrive by a paste
// that no key filter sees. Names are in the file-name encoding (UTF-8 bytes).
#include <cstddef>
#include <string>
#include <string_view>

namespace msm {

// The longest name the name box holds, in characters.
constexpr size_t kTableNameMaxChars = 8;

// Whether the name box drops a key that types keyText: a blank, a point, a
// "/" or a NUL anywhere in it. A key that types nothing (an arrow) and the
// backspace pass.
bool tableNameRefusesKey(std::string_view keyText);

// The name cut to its first kTableNameMaxChars characters, a multi-byte
// character counting as one and never split.
std::string cutTableName(std::string_view name);

// Whether folder + name + ".CFG" names a file directly in the folder: no "/"
// and no NUL. The empty name (".CFG"), "." and ".." ("..CFG", "...CFG") are
// files of the folder too, and so are listed names holding points.
bool tableNameIsSafe(std::string_view name);

}  // namespace msm
