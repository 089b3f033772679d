#include "core/path_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

namespace msm {

namespace {

// A name appearing, going, renamed or changing its mode or owner (udev sets
// a new node's group a moment after creating it); the folder itself going.
// Opens and closes are left out: /dev sees them all the time.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                           IN_MOVE_SELF | IN_ONLYDIR;

bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "a/b/c" gives "a/b" and "c", "c" gives "." and "c", "/c" gives "/" and "c".
std::pair<std::string, std::string> split(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  if (slash == 0) return {"/", path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

std::vector<WatchPoint> watchPointsFor(const std::string& path, int maxLinks) {
  std::vector<WatchPoint> points;
  auto add = [&](WatchPoint p) {
    if (std::find(points.begin(), points.end(), p) == points.end()) points.push_back(std::move(p));
  };
  std::string at = path;
  for (int links = 0; !at.empty(); ++links) {
    auto [folder, name] = split(at);
    if (!isFolder(folder)) {
      // The rest cannot be followed yet: watch for its first missing folder.
      for (;;) {
        auto up = split(folder);
        if (up.first == folder) break;
        folder = std::move(up.first);
        name = std::move(up.second);
        if (isFolder(folder)) break;
      }
      add({folder, name});
      break;
    }
    add({folder, name});
    struct stat st;
    if (links >= maxLinks || ::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), target, sizeof target);
    if (n <= 0) break;
    std::string next(target, size_t(n));
    at = next.front() == '/' ? next : (folder == "/" ? "/" : folder + "/") + next;
  }
  return points;
}

PathWatch::PathWatch(QObject* parent) : QObject(parent) {
  slowRetry_.setInterval(kSlowRetryMs);
  connect(&slowRetry_, &QTimer::timeout, this, [this] {
    rearm();
    emit changed();
  });
}

PathWatch::~PathWatch() { stop(); }

void PathWatch::watch(const std::vector<std::string>& paths, bool slowly) {
  if (paths.empty()) {
    stop();
    return;
  }
  if (paths == paths_ && slowly == slowly_) return;
  paths_ = paths;
  slowly_ = slowly;
  rearm();
}

void PathWatch::stop() {
  paths_.clear();
  slowly_ = false;
  slowRetry_.stop();
  names_.clear();
  watchOf_.clear();
  folderOf_.clear();
  if (notifier_) {
    // Perhaps inside its own signal: it goes once that has returned.
    notifier_->setEnabled(false);
    notifier_->deleteLater();
    notifier_ = nullptr;
  }
  // An inotify instance is a scarce resource of the user's; it is given back
  // with the watches.
  if (inotify_ >= 0) ::close(inotify_);
  inotify_ = -1;
}

std::vector<WatchPoint> PathWatch::points() const {
  std::vector<WatchPoint> all;
  for (const auto& [folder, names] : names_)
    for (const std::string& name : names) all.push_back({folder, name});
  return all;
}

// Watches what the paths lead through now, and nothing else. True when a
// folder is watched that was not before: what appeared in it before the
// watch was set was not heard.
bool PathWatch::rearm() {
  bool added = false;
  std::map<std::string, std::set<std::string>> wanted;
  for (const std::string& path : paths_)
    for (WatchPoint& p : watchPointsFor(path)) wanted[p.folder].insert(std::move(p.name));

  if (inotify_ < 0) {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ >= 0) {
      notifier_ = new QSocketNotifier(inotify_, QSocketNotifier::Read, this);
      connect(notifier_, &QSocketNotifier::activated, this, &PathWatch::readEvents);
    }
  }
  bool unwatched = inotify_ < 0;
  for (auto it = watchOf_.begin(); it != watchOf_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    const int wd = it->second;
    it = watchOf_.erase(it);
    // Two spellings of one folder share its watch.
    const bool shared =
        std::any_of(watchOf_.begin(), watchOf_.end(), [&](const auto& w) { return w.second == wd; });
    if (!shared) {
      ::inotify_rm_watch(inotify_, wd);
      folderOf_.erase(wd);
    }
  }
  for (const auto& entry : wanted) {
    const std::string& folder = entry.first;
    if (inotify_ < 0 || watchOf_.count(folder)) continue;
    const int wd = ::inotify_add_watch(inotify_, folder.c_str(), kMask);
    if (wd < 0) {
      // A folder we may enter but not list, the user's watches used up:
      // only a slow look now and then will see it.
      unwatched = true;
      continue;
    }
    added = added || !folderOf_.count(wd);
    watchOf_[folder] = wd;
    folderOf_[wd] = folder;
  }
  names_ = std::move(wanted);
  if (slowly_ || unwatched) {
    if (!slowRetry_.isActive()) slowRetry_.start();
  } else {
    slowRetry_.stop();
  }
  return added;
}

// A name appearing, or its mode changing, may be the return; a name going
// away is not (the port would then mean /dev/ttyS<n-1>, another device),
// but what is watched may have to move.
void PathWatch::readEvents() {
  bool matters = false;
  bool rewatch = false;
  alignas(inotify_event) char buf[8192];
  while (inotify_ >= 0) {
    const ssize_t n = ::read(inotify_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      at += ssize_t(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        matters = true;
        continue;
      }
      const auto folder = folderOf_.find(ev->wd);
      if (folder == folderOf_.end()) continue;  // a watch given up already
      if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        // The folder itself went: its parent is watched instead. A moved
        // one keeps its watch wherever it went, so it is let go here.
        const int wd = ev->wd;
        if (ev->mask & IN_MOVE_SELF) ::inotify_rm_watch(inotify_, wd);
        for (auto it = watchOf_.begin(); it != watchOf_.end();)
          it = it->second == wd ? watchOf_.erase(it) : ++it;
        folderOf_.erase(folder);
        rewatch = true;
        continue;
      }
      const auto names = names_.find(folder->second);
      if (!ev->len || names == names_.end() || !names->second.count(std::string(ev->name))) continue;
      if (ev->mask & (IN_CREATE | IN_MOVED_TO | IN_ATTRIB)) matters = true;
      rewatch = true;
    }
  }
  if (paths_.empty() || !(matters || rewatch)) return;
  // A link may point elsewhere now.
  if (rearm() || matters) emit changed();
}

}  // namespace msm
