/*
 * Turns a directory name into a working folder that always ends in '/', and makes a named folder
 * the process's current directory.
 */
#include "app/working_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace msm {

std::string workingFolder(const std::string& currentDir) {
  if (!currentDir.empty() && currentDir.back() == '/') return currentDir;
  return currentDir + "/";
}

std::string currentFolder() {
  std::vector<char> buf(4096);
  // getcwd fails with ERANGE when the buffer is too short, so the buffer doubles from 4096 until
  // the path fits; any other failure gives "./".
  while (!::getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return "./";
    buf.resize(buf.size() * 2);
  }
  return workingFolder(buf.data());
}

std::string namedFolder(const std::string& current, const std::string& named) {
  const std::string whole = !named.empty() && named[0] == '/' ? named : workingFolder(current) + named;
  std::string folder = "/";
  size_t at = 0;
  while (at < whole.size()) {
    size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    const std::string step = whole.substr(at, end - at);
    // Empty steps from doubled slashes and "." steps are skipped: "/a//./b" gives "/a/b/".
    if (!step.empty() && step != ".") folder += step + "/";
    at = end + 1;
  }
  return folder;
}

bool enterWorkingFolder(const std::string& named, std::string* folder, std::string* why) {
  if (named.empty()) {
    *folder = currentFolder();
    return true;
  }
  const std::string path = namedFolder(currentFolder(), named);
  // Entering it is the test: it exists, is a folder and may be searched.
  if (::chdir(path.c_str()) != 0) {
    *why = "cannot use '" + named + "' as the working folder: " + std::strerror(errno);
    return false;
  }
  *folder = path;
  return true;
}

}  // namespace msm
