// ZIP files of the snapshot, read and written entry by entry through libarchive, so memory stays
// bounded whatever the size of the library.
//
// ZipWriter: deflate at level 6, Unix mode 0644, one last-modified time for every entry (the
// moment given, stored as its UTC fields in the DOS form and as itself in the extended-timestamp
// field), no directory entries, no comment, Zip64 only for an entry that needs it.
// ZipReader: reads the central directory (stored, deflate, bzip2, LZMA, XZ, Zstandard ...), or
// one entry from its local header on, the entries before it unread.
// scan_central_directory: the raw central directory records, for checks that need what the
// reader does not show (name bytes, compressed sizes).
// Not thread-safe; one object per archive.
#pragma once

#include <archive.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace lorewell::services::sync {

class ZipWriter {
 public:
  // Writes to the open file descriptor (not closed by the writer): a regular file open for
  // reading and writing, as `finish` mends the headers in place. A stop asked of `stop` ends the
  // file being added with Custom kStopped.
  static Result<ZipWriter> open(int fd, std::chrono::system_clock::time_point modified, std::stop_token stop = {});
  ZipWriter(ZipWriter&& other) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ~ZipWriter();

  // A regular file: `size` bytes read from `fd`, from its current offset; a shorter file ends
  // the entry where it ends.
  Result<void> add_file(std::string_view name, int fd, std::uint64_t size);
  Result<void> add_bytes(std::string_view name, std::string_view data);
  // Writes the central directory.
  Result<void> finish();

 private:
  struct Output {
    int fd;
    bool discard = false;  // an abandoned archive is closed without writing
  };
  ZipWriter(struct archive* a, std::unique_ptr<Output> out, time_t mtime, time_t unix_time, std::stop_token stop)
      : a_(a), out_(std::move(out)), mtime_(mtime), unix_time_(unix_time), stop_(std::move(stop)) {}
  Result<void> start_entry(std::string_view name, std::uint64_t size);
  struct archive* a_;
  std::unique_ptr<Output> out_;
  time_t mtime_;      // given to libarchive: its local-time fields are the UTC fields
  time_t unix_time_;  // the moment itself, for the extended-timestamp fields
  std::stop_token stop_;
  bool finished_ = false;
};

struct ZipEntry {
  enum class Type { File, Directory, Symlink, Other };
  std::string name;  // UTF-8 as the reader decodes it; "/" separators as stored
  Type type = Type::File;
  std::optional<std::uint64_t> size;
  bool encrypted = false;
};

class ZipReader {
 public:
  // A Zip error with the reader's own description (Io when the file cannot be opened).
  static Result<ZipReader> open(const std::filesystem::path& file);
  // The entry whose local header is at `offset` (a central record's `local_offset`), read from
  // there on without the central directory: `next` gives it first.
  static Result<ZipReader> open_at(const std::filesystem::path& file, std::uint64_t offset);
  ZipReader(ZipReader&& other) noexcept;
  ZipReader& operator=(ZipReader&&) = delete;
  ~ZipReader();

  // The next entry's header: true with `entry` filled, false after the last; the error is the
  // Zip error with the reader's description.
  Result<bool> next(ZipEntry& entry);
  // Streams the current entry's data to `sink` in pieces of at most 64 KiB. More than `limit`
  // bytes, or a reading fault (damaged data, a checksum mismatch), fails with Io.
  using Sink = std::function<Result<void>(const char* data, std::size_t size)>;
  Result<std::uint64_t> read_data(const Sink& sink, std::uint64_t limit);

 private:
  struct Window;
  explicit ZipReader(struct archive* a);
  ZipReader(struct archive* a, std::unique_ptr<Window> window);
  struct archive* a_;
  std::unique_ptr<Window> window_;  // the file under open_at's reader
};

// One record of the central directory as stored.
struct CentralRecord {
  std::string name;  // the raw bytes
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_offset = 0;  // of the entry's local header
  std::uint16_t made_by = 0;       // the high byte names the system of the attributes
  std::uint32_t external_attributes = 0;
};

// The central directory's records in order (Zip64 included); the error names the fault.
Result<std::vector<CentralRecord>> scan_central_directory(const std::filesystem::path& file);

}  // namespace lorewell::services::sync
