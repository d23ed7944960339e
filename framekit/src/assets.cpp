/*
 * Looks up Brotli-compressed assets by path, unpacks them and picks the one that answers a page
 * request. serve_local_asset turns the request path into candidate keys and tries them in order
 * through EmbeddedAssetTable::get, which unpacks with brotli_unpack. Failures come back as
 * AssetError values whose kind steers the search: a missing asset leads to the next candidate, a
 * corrupt one ends it.
 */
#include "framekit/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <memory>

namespace framekit {
namespace {

struct DecoderFree {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::string AssetError::text() const {
  return (kind == Kind::not_found ? "asset not found: " : "asset unreadable: ") + path;
}

EmbeddedAssetTable::EmbeddedAssetTable(AssetMap assets, std::vector<std::string_view> global_hashes,
                                       PageHashes page_hashes)
    : assets_(std::move(assets)),
      global_hashes_(std::move(global_hashes)),
      page_hashes_(std::move(page_hashes)) {}

std::expected<std::string, AssetError> EmbeddedAssetTable::get(std::string_view path) const {
  const auto it = assets_.find(path);
  if (it == assets_.end()) {
    return std::unexpected(AssetError{AssetError::Kind::not_found, std::string(path)});
  }
  auto bytes = brotli_unpack(it->second);
  // brotli_unpack knows no path and leaves it empty in its error, so the error is rebuilt here
  // with the requested one.
  if (!bytes) return std::unexpected(AssetError{AssetError::Kind::corrupt, std::string(path)});
  return bytes;
}

std::vector<std::string_view> EmbeddedAssetTable::policy_hashes(std::string_view page_path) const {
  // A copy, so that appending page hashes leaves the shared list as it is; a page with no entry
  // gets the global hashes alone.
  std::vector<std::string_view> hashes = global_hashes_;
  if (const auto it = page_hashes_.find(page_path); it != page_hashes_.end()) {
    hashes.insert(hashes.end(), it->second.begin(), it->second.end());
  }
  return hashes;
}

std::expected<std::string, AssetError> brotli_unpack(std::string_view stored) {
  const auto corrupt = [] { return std::unexpected(AssetError{AssetError::Kind::corrupt, {}}); };
  std::unique_ptr<BrotliDecoderState, DecoderFree> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return corrupt();

  std::size_t avail_in = stored.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stored.data());
  std::string out;
  std::array<std::uint8_t, 16 * 1024> chunk;
  while (true) {
    std::size_t avail_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Only the bytes written in this pass are appended: a 40 KiB asset arrives as 16, 16 and 8
    // KiB.
    out.append(reinterpret_cast<const char*>(chunk.data()), next_out - chunk.data());
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Input left over after the end of the stream counts as corruption, even though the
        // decoder itself succeeded.
        if (avail_in != 0) return corrupt();
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream was cut short
      case BROTLI_DECODER_RESULT_ERROR:
        return corrupt();
    }
    return corrupt();
  }
}

std::expected<ServedAsset, AssetError> serve_local_asset(const EmbeddedAssetTable& table,
                                                         std::string_view request_path) {
  std::string_view path = request_path;
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";

  // Lookup keys start with exactly one slash. For "about" the order is /about, /about.html,
  // /about/index.html, then /index.html, so an unknown path gets the front page.
  const std::string base = "/" + std::string(path);
  for (const std::string& candidate :
       {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
    auto bytes = table.get(candidate);
    if (bytes) return ServedAsset{candidate, std::move(*bytes)};
    // A stored asset that fails to unpack is a fault to report, not a reason to
    // serve some other page in its place.
    if (bytes.error().kind == AssetError::Kind::corrupt) return std::unexpected(bytes.error());
  }
  // Reached only when /index.html is missing too; the error names the path as requested, not the
  // last candidate.
  return std::unexpected(AssetError{AssetError::Kind::not_found, std::string(request_path)});
}

}  // namespace framekit
