// Test support: reads the shared URL test data (platform/tests/data/wpt-url).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

namespace velto::testing {

// JSON text may hold a lone UTF-16 surrogate escape, which the JSON reader refuses; a page
// script's string reaches the engine with it as U+FFFD, so that is what the case means.
inline std::string replace_lone_surrogates(const std::string& text) {
  auto surrogate_at = [&](size_t i, unsigned low, unsigned high) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    const unsigned value = std::stoul(text.substr(i + 2, 4), nullptr, 16);
    return value >= low && value <= high;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
    } else if (text[i + 1] != 'u') {
      out.append(text, i, 2);
      i += 2;
    } else if (surrogate_at(i, 0xD800, 0xDBFF) && surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
      out.append(text, i, 12);
      i += 12;
    } else if (surrogate_at(i, 0xD800, 0xDFFF)) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text, i, 6);
      i += 6;
    }
  }
  return out;
}

/// One data file as JSON; an empty array (and a test failure) when it cannot be read.
inline nlohmann::json load_wpt_url_data(const std::string& name) {
  const std::string path = std::string(VELTO_WPT_URL_DIR) + "/" + name;
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot open " << path;
    return nlohmann::json::array();
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  nlohmann::json data = nlohmann::json::parse(replace_lone_surrogates(text), nullptr, false);
  if (data.is_discarded()) {
    ADD_FAILURE() << "not JSON: " << path;
    return nlohmann::json::array();
  }
  return data;
}

}  // namespace velto::testing
