/*
 * Runs each lookup through a shared Answer that holds an eventfd. start() registers with IoLoop
 * and fills the answer either at once or on a detached thread. When the descriptor becomes
 * readable, ready() takes the result and hands it to the Done callback. cancel() only drops this
 * side's reference, so a running thread keeps the Answer and its descriptor alive until it
 * finishes.
 */
#include "core/net/name_lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace msm::net {

namespace {

// An address that needs no name server.
bool readsAtOnce(const std::string& host) {
  // A buffer sized for IPv6 also holds an IPv4 result.
  unsigned char buffer[sizeof(in6_addr)];
  return host == "localhost" || ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

// Shared by the I/O thread and the lookup's thread; the last one to let go
// closes the descriptor, so the lookup's thread never writes to a closed or
// reused one.
struct NameLookup::Answer {
  // A failed eventfd leaves fd at -1, which start() checks.
  Answer() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Answer() {
    if (fd >= 0) ::close(fd);
  }
  // The result is stored under the lock before the descriptor is written, so ready() finds done
  // set once woken. The write is retried when a signal interrupts it.
  void give(std::vector<SocketAddress> found, std::string why) {
    {
      std::lock_guard<std::mutex> lock(m);
      addresses = std::move(found);
      error = std::move(why);
      done = true;
    }
    const uint64_t one = 1;
    ssize_t n;
    do n = ::write(fd, &one, sizeof one);
    while (n < 0 && errno == EINTR);
  }

  const int fd;
  std::mutex m;
  bool done = false;
  std::vector<SocketAddress> addresses;
  std::string error;
};

bool NameLookup::start(const std::string& host, uint16_t port, Done done, std::string* error) {
  cancel();
  auto answer = std::make_shared<Answer>();
  if (answer->fd < 0) {
    *error = std::string("cannot look up ") + host + ": " + std::strerror(errno);
    return false;
  }
  answer_ = answer;
  done_ = std::move(done);
  IoLoop::instance().add(this);
  // Captures the shared Answer, host and port, but not this, so the thread never touches a
  // NameLookup that may already be gone.
  auto lookUp = [answer, host, port] {
    std::string why;
    std::vector<SocketAddress> found = resolve(host, port, false, &why);
    answer->give(std::move(found), std::move(why));
  };
  // Even a lookup that runs at once reports through the descriptor, so done still comes later from
  // the I/O loop.
  if (readsAtOnce(host))
    lookUp();
  else
    std::thread(std::move(lookUp)).detach();
  return true;
}

void NameLookup::cancel() {
  if (!answer_) return;
  IoLoop::instance().remove(this);
  answer_.reset();
  done_ = nullptr;
}

int NameLookup::fd() const { return answer_ ? answer_->fd : -1; }
short NameLookup::wanted() const { return answer_ ? POLLIN : 0; }

void NameLookup::ready(short) {
  if (!answer_) return;
  std::vector<SocketAddress> addresses;
  std::string error;
  {
    std::lock_guard<std::mutex> lock(answer_->m);
    // The descriptor can be readable before done is set only if something other than give() wrote
    // it. In that case ready() keeps waiting.
    if (!answer_->done) return;
    addresses = std::move(answer_->addresses);
    error = std::move(answer_->error);
  }
  // The callback is moved out before cancel() clears done_.
  Done done = std::move(done_);
  cancel();
  // Last: done may start another lookup.
  done(std::move(addresses), error);
}

}  // namespace msm::net
