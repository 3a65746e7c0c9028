/*
 * Looks up the embedded page files and unpacks them on request. An AssetSet is built over tables
 * of compressed entries and script hashes, with an index from key to entry; get finds the entry
 * and runs it through brotli_decompress, which unpacks it again on every call because no result is
 * kept. embedded_assets builds the program's one set from the included tables when it is first
 * called.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace lorewell::config {

AssetSet::AssetSet(std::span<const AssetEntry> entries, std::span<const std::string_view> global_script_hashes,
                   std::span<const PageHashes> page_hashes)
    : entries_(entries), global_hashes_(global_script_hashes), page_hashes_(page_hashes) {
  // The index stores the addresses of the entries, so these must stay in place for as long as the
  // set is in use.
  for (const AssetEntry& e : entries_) index_.emplace(e.key, &e);
}

const AssetEntry* AssetSet::find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : it->second;
}

std::optional<std::string> AssetSet::get(std::string_view key) const {
  const AssetEntry* e = find(key);
  // An unknown key and a stream that does not decode both come back as nullopt; contains tells the
  // two apart.
  if (!e) return std::nullopt;
  return brotli_decompress(e->brotli);
}

bool AssetSet::contains(std::string_view key) const { return find(key) != nullptr; }

std::vector<std::string_view> AssetSet::keys() const {
  std::vector<std::string_view> out;
  for (const AssetEntry& e : entries_) out.push_back(e.key);
  return out;
}

std::vector<std::string_view> AssetSet::script_hashes(std::string_view page_key) const {
  // The hashes that apply to all pages come first, followed by those of the page. A page without a
  // record of its own still gets the global ones.
  std::vector<std::string_view> out(global_hashes_.begin(), global_hashes_.end());
  for (const PageHashes& p : page_hashes_)
    if (p.page == page_key) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  return out;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  // Decoded straight into the result, which starts near the usual size of decoded text and
  // doubles when that is not enough.
  std::string out(std::max<std::size_t>(data.size() * 4, 4096), '\0');
  // The number of bytes decoded so far, as distinct from out.size(), which is the room available.
  std::size_t size = 0;
  const std::uint8_t* next_in = data.data();
  std::size_t avail_in = data.size();
  BrotliDecoderResult r;
  do {
    // Grows only when full. Starting from 4096 bytes, a text of 10000 takes two doublings, to 8192
    // and then 16384.
    if (size == out.size()) out.resize(out.size() * 2);
    // Worked out afresh in each round, since resize may have moved the buffer.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + size;
    std::size_t avail_out = out.size() - size;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder lowers avail_out by what it wrote, so the remainder gives the new total.
    size = out.size() - avail_out;
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // Released before the result is judged, so that the failing and the successful return both leave
  // nothing behind.
  BrotliDecoderDestroyInstance(st);
  // A stream that ends early or carries bytes after its end does not count as decoded.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  // Cuts off the unused zero bytes at the end of the buffer.
  out.resize(size);
  return out;
}

namespace {
#include "embedded_assets.inc"
}  // namespace

const AssetSet& embedded_assets() {
  // A local static is initialised once, on the first call, even when several threads arrive
  // together.
  static const AssetSet set(kEmbeddedEntries, std::span(kEmbeddedGlobalHashes, kEmbeddedGlobalHashCount),
                            kEmbeddedPageHashes);
  return set;
}

}  // namespace lorewell::config
