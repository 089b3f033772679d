#pragma once
// Root passes every permission check and every exclusive lock, so a case
// about a refusal runs again as the user "nobody": the same test binary,
// only the current test, in a child that gave up root before it started.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace msmtest {

enum class AsNobody {
  RunHere,     // not root, or the child itself: run the case now
  RanInChild,  // the child ran it; a failure there failed the test here
  OutOfReach,  // the user nobody cannot run the test binary: skip
};

// Whether the user nobody may run the program at path: a clone in a folder
// only root may enter is out of its reach. Asked in a child that gave up
// root, since access() as root says yes to nearly everything.
inline bool nobodyCanRun(const char* path) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(::access(path, X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline AsNobody runAsNobodyWhenRoot() {
  // The child tells through this descriptor that it did select the case.
  if (const char* mark = std::getenv("MSM_TEST_AS_NOBODY")) {
    EXPECT_NE(::geteuid(), 0u) << "the child still runs as root";
    const int told = std::atoi(mark);
    if (told > 2 && ::write(told, "ran", 3) == 3) ::close(told);
    return AsNobody::RunHere;
  }
  if (::geteuid() != 0) return AsNobody::RunHere;

  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    ADD_FAILURE() << "cannot find the test binary";
    return AsNobody::RanInChild;
  }
  exe[n] = '\0';
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  // Everything the child needs is built before the fork: after it, in a
  // process with threads, only plain system calls are safe.
  int told[2];
  if (::pipe2(told, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot make a pipe";
    return AsNobody::RanInChild;
  }
  std::vector<std::string> env{"MSM_TEST_AS_NOBODY=" + std::to_string(told[1])};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("MSM_TEST_AS_NOBODY=", 0) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {exe, const_cast<char*>(filter.c_str()), nullptr};

  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    if (::access(exe, X_OK) != 0) ::_exit(91);
    if (::fcntl(told[1], F_SETFD, 0) != 0) ::_exit(90);
    ::execve(exe, argv, envp.data());
    ::_exit(92);
  }
  ::close(told[1]);
  int status = 0;
  const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
  char ran[3] = {};
  const bool selected = ::read(told[0], ran, sizeof ran) == 3;
  ::close(told[0]);
  if (!waited) {
    ADD_FAILURE() << "cannot start the child";
    return AsNobody::RanInChild;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 91) return AsNobody::OutOfReach;
  EXPECT_TRUE(selected) << "the child ran no case";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "as nobody the case failed (status " << status << "); its output is above";
  return AsNobody::RanInChild;
}

}  // namespace msmtest
