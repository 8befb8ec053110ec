// How many threads this process has, for tests that check that work leaves
// none behind. Linux only (one entry per thread in /proc/self/task); -1
// elsewhere, where such tests skip.
#pragma once

#include <chrono>
#include <thread>

#ifdef __linux__
#include <dirent.h>
#endif

namespace vorn::test {

inline int threadCount() {
#ifdef __linux__
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
#else
  return -1;
#endif
}

// The thread count once it is at most limit, or the last count seen after
// waiting up to 10 s: a joined thread is gone at once, but a test should not
// fail on a machine that is merely slow.
inline int threadCountSettlingAt(int limit) {
  int n = threadCount();
  for (int i = 0; i < 1000 && n > limit; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = threadCount();
  }
  return n;
}

}  // namespace vorn::test
