#pragma once
// A port's name in the working folder: a symbolic link to the port, and
// beside it a lock file (".NAME.lock") held with flock while the port is
// open. The lock says a running instance holds the name; the link targets it
// records say which links an instance of this program made, so that a link
// left by one that died may be replaced, and nobody else's ever is.
#include <QString>
#include <string>

namespace msm {

class PortLink {
 public:
  PortLink() = default;
  ~PortLink() { release(); }
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;

  // Takes NAME in folder (ending in '/') for this process. Fails, with the
  // reason in *error, when the name is unusable, held by a running instance,
  // or taken by anything but a link this program made.
  bool claim(const std::string& folder, const std::string& name, QString* error);
  // Points the link at target, replacing the one made before; claimed only.
  bool publish(const std::string& target, QString* error);
  // Removes the link while it is still ours, then the lock file.
  void release();

  bool claimed() const { return lockFd_ >= 0; }
  const std::string& linkPath() const { return link_; }
  const std::string& target() const { return target_; }
  // The lock file's path for NAME in folder.
  static std::string lockPathFor(const std::string& folder, const std::string& name);

 private:
  bool record(const std::string& text, QString* error);
  std::string recorded() const;
  void drop(bool removeLockFile);

  std::string folder_;
  std::string name_;
  std::string link_;
  std::string lockPath_;
  std::string target_;    // what our link points to, once published
  std::string replaced_;  // a dead instance's target our link replaces
  int lockFd_ = -1;
};

}  // namespace msm
