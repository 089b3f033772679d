#pragma once
// Tells when a path may have come back. Every name the path goes through on
// its way to the file (a link in the working folder, the link's target in
// /dev or /dev/pts, ...) is watched with inotify in its folder; where a
// folder on the way is missing itself (/dev/serial/by-id while no adapter is
// plugged in), its nearest existing ancestor is watched for the next name.
// Only those names wake the program, so a busy /dev costs little, and only
// a name appearing or changing its mode counts as a possible return. What
// the names point to is looked at again after every change.
//
// Threads: the main thread owns the inotify descriptor and its notifier.
#include <QObject>
#include <QTimer>
#include <map>
#include <set>
#include <string>
#include <vector>

class QSocketNotifier;

namespace msm {

struct WatchPoint {
  std::string folder;  // without a trailing '/', except the root "/"
  std::string name;
  bool operator==(const WatchPoint& o) const { return folder == o.folder && name == o.name; }
};

// Where a change would matter for path: the folder and name of the path
// itself and of each link it leads through (at most maxLinks of them), or,
// where a folder is missing, the nearest existing one and the name under
// which the rest would appear. Relative links count from their own folder.
std::vector<WatchPoint> watchPointsFor(const std::string& path, int maxLinks = 8);

class PathWatch : public QObject {
  Q_OBJECT
 public:
  explicit PathWatch(QObject* parent = nullptr);
  ~PathWatch() override;

  // Watches these paths instead of those watched before. With slowly, or
  // where a folder cannot be watched, changed() also comes every
  // kSlowRetryMs: for what no event tells (a port another program lets go).
  void watch(const std::vector<std::string>& paths, bool slowly = false);
  void stop();
  bool watching() const { return !paths_.empty(); }
  // The folders watched now (for tests and the status tooltip's reason).
  std::vector<WatchPoint> points() const;

  static constexpr int kSlowRetryMs = 2000;

 signals:
  // Something changed about one of the paths: it may be there now.
  void changed();

 private:
  bool rearm();
  void readEvents();

  std::vector<std::string> paths_;
  bool slowly_ = false;
  int inotify_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  std::map<int, std::string> folderOf_;                 // watch descriptor -> folder
  std::map<std::string, std::set<std::string>> names_;  // folder -> names that matter there
  std::map<std::string, int> watchOf_;                  // folder -> watch descriptor
  QTimer slowRetry_;
};

}  // namespace msm
