// Wildcard patterns over window and web-view labels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace framekit {

/// "*" matches any run of characters, the empty run included; every other character
/// matches itself, case counting. Matching takes time linear in the pattern times the
/// label at worst, never exponential.
class WindowLabelPattern {
 public:
  explicit WindowLabelPattern(std::string_view text);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  // The literal runs between stars; one run when there is no star.
  std::vector<std::string> runs_;
};

}  // namespace framekit
