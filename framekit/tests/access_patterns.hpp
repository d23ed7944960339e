#pragma once

// Access-list patterns written the way the tests read best: an origin pattern that must
// compile, and a list of label patterns.

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "framekit/access.hpp"

namespace framekit::test {

inline RemoteOriginPattern origin(const char* text) {
  auto p = RemoteOriginPattern::compile(text);
  EXPECT_TRUE(p) << text;
  return std::move(p).value();
}

inline std::vector<WindowLabelPattern> labels(std::initializer_list<const char*> texts) {
  std::vector<WindowLabelPattern> out;
  for (const char* t : texts) out.emplace_back(t);
  return out;
}

}  // namespace framekit::test
