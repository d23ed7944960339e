// Bytes compiled in by the build (see cmake/embed_bytes.cmake).
#pragma once

#include <cstddef>

namespace velto::embedded {

/// The placeholder page dist-stub/index.html, brotli-compressed.
extern const unsigned char index_html_br[];
extern const std::size_t index_html_br_size;

}  // namespace velto::embedded
