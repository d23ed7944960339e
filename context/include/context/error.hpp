// The error of building the compiled-in context.
#pragma once

#include <string>

namespace velto {

/// Only a wrong constant of this program can cause one; the tests rule them out.
struct ContextError {
  std::string what;
};

}  // namespace velto
