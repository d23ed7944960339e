// Files compiled into the program and served on the shell's local origin.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace framekit {

struct AssetError {
  enum class Kind { not_found, corrupt };
  Kind kind = Kind::not_found;
  std::string path;

  /// "asset not found: PATH", the shell's answer for a missing asset.
  std::string text() const;
};

/// Assets stored brotli-compressed. Every part is borrowed constant data of the program.
class EmbeddedAssetTable {
 public:
  /// Path (beginning "/") to the stored, compressed bytes.
  using AssetMap = std::map<std::string_view, std::string_view, std::less<>>;
  /// Page path to that page's own content-security-policy hashes.
  using PageHashes = std::map<std::string_view, std::vector<std::string_view>, std::less<>>;

  EmbeddedAssetTable() = default;
  EmbeddedAssetTable(AssetMap assets, std::vector<std::string_view> global_hashes,
                     PageHashes page_hashes);

  /// The unpacked bytes of the asset stored under exactly this path, unpacked anew on
  /// every call.
  std::expected<std::string, AssetError> get(std::string_view path) const;

  /// Calls fn(path, stored bytes) for every asset, in path order.
  template <class Fn>
  void iterate(Fn&& fn) const {
    for (const auto& [path, stored] : assets_) fn(path, stored);
  }

  /// The global hashes followed by the page's own.
  std::vector<std::string_view> policy_hashes(std::string_view page_path) const;

  /// Called once when the shell starts; a compiled-in table has nothing to prepare.
  void setup() {}

 private:
  AssetMap assets_;
  std::vector<std::string_view> global_hashes_;
  PageHashes page_hashes_;
};

/// Unpacks one brotli stream; trailing bytes after its end count as corruption.
std::expected<std::string, AssetError> brotli_unpack(std::string_view stored);

struct ServedAsset {
  std::string path;  // the table path that answered
  std::string bytes;
};

/// Answers a request on the local origin: the path as asked (empty means
/// "index.html"), then with ".html" appended, then followed by "/index.html", then
/// "index.html" itself; each looked up in its "/"-prefixed form, the first hit served.
std::expected<ServedAsset, AssetError> serve_local_asset(const EmbeddedAssetTable& table,
                                                         std::string_view request_path);

}  // namespace framekit
