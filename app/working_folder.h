#pragma once
// The working folder: where COM10, the tables, captures and macro lists are.
// Its name is the system's bytes, whatever their encoding.
#include <string>

namespace msm {

// The working folder for a current directory: it always ends in '/'.
std::string workingFolder(const std::string& currentDir);
// The process's current directory as the system gives it (its own bytes,
// whatever their encoding), ending in '/'.
std::string currentFolder();

// The folder a user named, from the folder they were in: absolute, ending in
// '/', its "." steps and doubled slashes gone. ".." is kept: through a
// symbolic link it does not undo the step before it.
std::string namedFolder(const std::string& current, const std::string& named);

// Makes the named folder (empty: the current one) the current directory and
// gives its working folder; false with the system's reason when it does not
// exist, is no folder or cannot be entered.
bool enterWorkingFolder(const std::string& named, std::string* folder, std::string* why);

}  // namespace msm
