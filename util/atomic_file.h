#pragma once
// Replacing a file so that a crash or a failing write never leaves it half
// written: the bytes go to a temporary file beside it, reach the disk, and
// only then take its place.
#include <string>
#include <string_view>

namespace msm {

// Writes bytes to path through a temporary file in the same folder, synced
// and renamed over the old file. The new file gets the mode a plain create
// would give (0666 less the umask). Whatever stood at path is replaced, never
// opened: a symbolic link there gives way to the file and its target is left
// as it was, so a save never writes outside the folder; nor does a FIFO or a
// device there block it. On failure returns false, sets *error
// (when given) to the system's message, removes the temporary file and
// leaves any old file at path as it was.
bool writeFileAtomic(const std::string& path, std::string_view bytes, std::string* error);

}  // namespace msm
