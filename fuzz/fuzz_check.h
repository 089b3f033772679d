#pragma once
// A broken promise found by a fuzz target is made a crash, so that libFuzzer
// stops and keeps the input that broke it.
#include <cstdio>
#include <cstdlib>

inline void fuzzCheck(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}
