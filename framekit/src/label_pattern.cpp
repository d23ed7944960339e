#include "framekit/label_pattern.hpp"

namespace framekit {

WindowLabelPattern::WindowLabelPattern(std::string_view text) : text_(text) {
  std::size_t start = 0;
  while (true) {
    const std::size_t star = text.find('*', start);
    runs_.emplace_back(text.substr(start, star == std::string_view::npos ? star : star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
}

bool WindowLabelPattern::matches(std::string_view label) const {
  if (runs_.size() == 1) return label == runs_.front();
  // The first run anchors the start and the last the end; each run between them is
  // taken at its leftmost place, which leaves the most room for the rest, so no
  // backtracking is ever needed.
  const std::string& first = runs_.front();
  const std::string& last = runs_.back();
  if (label.size() < first.size() + last.size()) return false;
  if (!label.starts_with(first) || !label.ends_with(last)) return false;
  std::string_view middle = label.substr(first.size(), label.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < runs_.size(); ++i) {
    const std::size_t at = middle.find(runs_[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + runs_[i].size());
  }
  return true;
}

}  // namespace framekit
