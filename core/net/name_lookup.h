#pragma once
// A host's addresses, found without holding up the I/O thread: a name server
// may take seconds to answer, and the thread forwards every port's bytes
// meanwhile. An address in figures (and "localhost") is read at once; a
// name is looked up on a thread of its own, and the I/O thread hears of the
// answer through a descriptor it polls.
//
// Threads: everything here is the I/O thread's (core/io_loop.h), but for
// the lookup itself, which shares only its answer and its descriptor.
// Forgetting a lookup (cancel(), or destroying this) lets its thread finish
// alone; its answer is then dropped.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/io_loop.h"
#include "core/net/net_addresses.h"

namespace msm::net {

class NameLookup : private IoLoop::Client {
 public:
  // The addresses found, or none and why.
  using Done = std::function<void(std::vector<SocketAddress> addresses, const std::string& error)>;

  NameLookup() = default;
  ~NameLookup() override { cancel(); }
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  // Forgets any lookup under way and starts one; done comes later on the
  // I/O thread, never from inside start(). False, with *error, when none
  // could start (out of descriptors); done is then never called.
  bool start(const std::string& host, uint16_t port, Done done, std::string* error);
  void cancel();
  bool busy() const { return answer_ != nullptr; }

 private:
  struct Answer;
  int fd() const override;
  short wanted() const override;
  void ready(short revents) override;

  std::shared_ptr<Answer> answer_;
  Done done_;
};

}  // namespace msm::net
