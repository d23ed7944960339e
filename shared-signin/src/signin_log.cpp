#include "shared_signin/signin_log.hpp"

#include <cstdio>
#include <string>

namespace velto::signin {

void signin_log(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 16);
  line.append("[velto-signin] ").append(text).append("\n");
  // The stdio lock of stderr is the one every formatted print to it takes.
  ::flockfile(stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  ::funlockfile(stderr);
}

}  // namespace velto::signin
