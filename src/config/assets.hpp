// The embedded front end: the files of the page's build, each compressed with Brotli, in a table
// keyed by path ("/index.html", "/assets/index-xxxxxxxx.js"), with the build's script hashes for
// the content security policy. The table is generated at build time; nothing is read from disk at
// run time. Safe from any thread; get() decompresses on each call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lorewell::config {

struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> brotli;  // the compressed bytes
};

struct PageHashes {
  std::string_view page;                     // an HTML key
  std::span<const std::string_view> hashes;  // its own inline-script hashes
};

class AssetSet {
 public:
  AssetSet(std::span<const AssetEntry> entries, std::span<const std::string_view> global_script_hashes,
           std::span<const PageHashes> page_hashes);

  // The plain bytes, or none when the key is absent or its data does not decompress.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const;
  std::vector<std::string_view> keys() const;
  // The global script hashes followed by the page's own: "'sha256-<base64>'" each.
  std::vector<std::string_view> script_hashes(std::string_view page_key) const;

 private:
  const AssetEntry* find(std::string_view key) const;

  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> global_hashes_;
  std::span<const PageHashes> page_hashes_;
  std::unordered_map<std::string_view, const AssetEntry*> index_;
};

// The table of this build (the front end's dist, or a placeholder page without a front end).
const AssetSet& embedded_assets();

// Decodes a Brotli stream; none when it does not decode.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data);

}  // namespace lorewell::config
