// Test support: counts the children of this process that ended but were never reaped.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace velto::testing {

inline int zombie_children() {
  int zombies = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold blanks, so read after the last ")".
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (state == "Z" && ppid == getpid()) ++zombies;
  }
  return zombies;
}

/// The zombie count once it has reached 0, or after about two seconds of waiting for
/// the children's reapers.
inline int zombie_children_after_reaping() {
  int zombies = zombie_children();
  for (int tries = 0; zombies != 0 && tries < 200; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    zombies = zombie_children();
  }
  return zombies;
}

}  // namespace velto::testing
