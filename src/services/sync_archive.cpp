/*
 * Writes and reads ZIP archives as streams through libarchive, and parses the central directory by
 * hand for what is patched or checked outside it. A writer takes entries one after another and
 * must end with finish(), which closes the archive and then corrects its timestamps; a writer
 * destroyed before that discards what is still pending. A reader steps with next(), and
 * read_data() then delivers the contents of the entry just reached. The timestamp patching and the
 * directory scan share one routine that locates the directory and checks its bounds before loading
 * it.
 */
#include "services/sync_archive.hpp"

#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "services/sync.hpp"
#include "util/files.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::sync {

namespace fs = std::filesystem;

namespace {

// Buffer size for copying entry data, so memory use does not depend on the size of an entry.
constexpr std::size_t kChunk = 64 * 1024;

// Entry names are UTF-8 whatever the process's locale: libarchive converts names through the
// calling thread's character set, so each call runs under a UTF-8 one (the thread's own setting
// is put back after).
class Utf8Names {
 public:
  Utf8Names() {
    // Created once for the process and kept; each guard only switches the calling thread to it.
    // Nested guards, as in add_file and start_entry, simply restore the same UTF-8 locale.
    static const locale_t utf8 = [] {
      locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
      if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
      return l;
    }();
    // When neither locale exists the thread keeps its own, and the null previous_ tells the
    // destructor that there is nothing to restore.
    if (utf8) previous_ = uselocale(utf8);
  }
  ~Utf8Names() {
    if (previous_) uselocale(previous_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

// The text belongs to the archive object, so callers must fetch it before freeing the archive.
std::string archive_message(struct archive* a) {
  const char* m = archive_error_string(a);
  return m ? unicode::lossy(m) : std::string("unknown archive error");
}

// The time whose local-time fields are the UTC fields of `t`: the writer stores local fields.
time_t utc_fields_as_local(std::chrono::system_clock::time_point t) {
  // For 12:00 UTC on a computer at UTC+8, gmtime_r gives the fields 12:00 and mktime reads them as
  // local time, which is 04:00 UTC: the result is 28800 seconds earlier. tm_isdst -1 lets mktime
  // work out daylight saving itself. If it fails, the time is used unshifted.
  time_t now = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&now, &utc);
  utc.tm_isdst = -1;
  time_t shifted = mktime(&utc);
  return shifted == static_cast<time_t>(-1) ? now : shifted;
}

struct EntryPtr {
  struct archive_entry* e = archive_entry_new();
  ~EntryPtr() { archive_entry_free(e); }
};

// Built byte by byte, so neither alignment nor the host's byte order matters: 50 4b gives 0x4b50.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  // Widened before the shift, as a byte of 0x80 or more shifted by 24 would not fit in an int.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

using Fd = files::UniqueFd;

// True means the buffer is full; an end of file before that counts as failure, like an error.
// pread leaves the descriptor's own offset alone.
bool pread_all(int fd, unsigned char* buf, std::size_t size, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, buf + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The central directory of the archive open on `fd`, read whole.
struct CentralDirectory {
  std::uint64_t offset = 0;
  // The count the archive states, not checked here; scan_central_directory compares it with the
  // records it finds.
  std::uint64_t entries = 0;
  std::vector<unsigned char> bytes;
};

Result<CentralDirectory> read_central_directory(int fd) {
  constexpr std::uint64_t kMaxDirectory = 256ull << 20;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(AppError::io(std::string(std::strerror(errno))));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < 22) return std::unexpected(AppError::zip("no end of central directory"));
  // The end record is 22 bytes followed by a comment of at most 65535, so it must begin within
  // this tail.
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, 65535 + 22);
  std::vector<unsigned char> tail(tail_size);
  if (!pread_all(fd, tail.data(), tail.size(), size - tail_size)) return std::unexpected(AppError::zip("short read"));
  std::optional<std::uint64_t> eocd;
  // Searches from the end backwards. The comment length must reach exactly to the end of the file,
  // which rules out most chance signatures inside a comment. In a 22-byte file, i starts at 1 and
  // the body runs once, with 0.
  for (std::uint64_t i = tail_size - 22 + 1; i-- > 0;) {
    if (le32(&tail[i]) == 0x06054b50 && i + 22 + le16(&tail[i + 20]) == tail_size) {
      eocd = i;
      break;
    }
  }
  if (!eocd) return std::unexpected(AppError::zip("no end of central directory"));
  const unsigned char* e = &tail[*eocd];
  std::uint64_t entries = le16(e + 10);
  std::uint64_t dir_size = le32(e + 12);
  std::uint64_t dir_offset = le32(e + 16);
  const std::uint64_t eocd_pos = size - tail_size + *eocd;
  // A field filled with ones says that the real value is in the Zip64 record, found through a
  // 20-byte locator just before the end record. Without a locator the values stand as they are,
  // since 65535 entries is also a valid plain count. The position check keeps the subtraction
  // below from wrapping.
  if ((entries == 0xffff || dir_size == 0xffffffff || dir_offset == 0xffffffff) && eocd_pos >= 20) {
    unsigned char loc[20];
    if (pread_all(fd, loc, sizeof loc, eocd_pos - 20) && le32(loc) == 0x07064b50) {
      unsigned char z[56];
      if (!pread_all(fd, z, sizeof z, le64(loc + 8)) || le32(z) != 0x06064b50)
        return std::unexpected(AppError::zip("damaged Zip64 end of central directory"));
      entries = le64(z + 32);
      dir_size = le64(z + 40);
      dir_offset = le64(z + 48);
    }
  }
  // Checked before the allocation, because the size comes from the file.
  if (dir_size > kMaxDirectory) return std::unexpected(AppError::zip("central directory too large"));
  // Written as a subtraction because offset plus size could wrap. In a file of 120 bytes, offset
  // 100 leaves 20, so a directory of 30 is refused.
  if (dir_offset > size || dir_size > size - dir_offset)
    return std::unexpected(AppError::zip("central directory out of bounds"));
  CentralDirectory dir{dir_offset, entries, std::vector<unsigned char>(static_cast<std::size_t>(dir_size))};
  if (!pread_all(fd, dir.bytes.data(), dir.bytes.size(), dir_offset))
    return std::unexpected(AppError::zip("short read"));
  return dir;
}

// Calls `field(id, data, size, offset)` for each extra field of the `len` bytes at `x`, where
// `offset` is the field data's offset from `x`.
template <typename F>
void for_each_extra(const unsigned char* x, std::size_t len, F&& field) {
  // Each field is a 2-byte id, a 2-byte size and the data. The walk ends quietly at a field that
  // overruns the block. A field of size 5 at offset 0 has its data at 4, and the next field begins
  // at 9.
  for (std::size_t q = 0; q + 4 <= len;) {
    const std::uint16_t id = le16(x + q), size = le16(x + q + 2);
    if (q + 4 + size > len) break;
    field(id, x + q + 4, static_cast<std::size_t>(size), q + 4);
    q += 4 + size;
  }
}

// Writes `unix_time` over `stored` as the modification time of every extended-timestamp field
// ("UT") in the local headers and the central directory. libarchive takes both the DOS time and
// that field from one value, and the DOS time must hold the UTC fields.
Result<void> stamp_unix_times(int fd, std::uint32_t stored, std::uint32_t unix_time) {
  // Needs a completely written archive and a descriptor open for both reading and writing.
  auto dir = read_central_directory(fd);
  if (!dir) return std::unexpected(dir.error());
  unsigned char value[4];
  // Little-endian, as ZIP stores its numbers.
  for (int i = 0; i < 4; ++i) value[i] = static_cast<unsigned char>(unix_time >> (8 * i));
  auto stamp = [&](const unsigned char* x, std::size_t len, std::uint64_t at) -> Result<void> {
    Result<void> result;
    for_each_extra(x, len, [&](std::uint16_t id, const unsigned char* data, std::size_t size, std::size_t offset) {
      // The data begins with a flags byte whose bit 0 says that a modification time follows in
      // four bytes. Fields holding some other time are left alone. The walk cannot be broken off,
      // so after a failed write the remaining fields are skipped here.
      if (!result || id != 0x5455 || size < 5 || !(data[0] & 1) || le32(data + 1) != stored) return;
      // `at` is the block's position in the file and the extra 1 steps over the flags byte: for a
      // block at 1000 whose first field is this one, the time is written at 1005.
      if (::pwrite(fd, value, sizeof value, static_cast<off_t>(at + offset + 1)) != sizeof value)
        result = std::unexpected(AppError::io(std::error_code(errno, std::system_category())));
    });
    return result;
  };
  const std::vector<unsigned char>& d = dir->bytes;
  for (std::size_t p = 0; p + 46 <= d.size() && le32(&d[p]) == 0x02014b50;) {
    const unsigned char* r = &d[p];
    const std::size_t name_len = le16(r + 28), extra_len = le16(r + 30), comment_len = le16(r + 32);
    if (p + 46 + name_len + extra_len + comment_len > d.size())
      return std::unexpected(AppError::zip("damaged central directory"));
    const unsigned char* x = r + 46 + name_len;
    std::uint64_t local = le32(r + 42);
    if (local == 0xffffffff) {
      // The Zip64 field holds the 64-bit values of the fields stored as 0xffffffff, in order.
      for_each_extra(x, extra_len, [&](std::uint16_t id, const unsigned char* data, std::size_t size, std::size_t) {
        if (id != 0x0001) return;
        // Uncompressed and compressed size come before the offset, each present only if its 32-bit
        // field is full: the offset is at 16 when both are, at 8 when one is, at 0 when neither
        // is.
        std::size_t at = (le32(r + 24) == 0xffffffff ? 8 : 0) + (le32(r + 20) == 0xffffffff ? 8 : 0);
        if (at + 8 <= size) local = le64(data + at);
      });
    }
    LW_TRY_VOID(stamp(x, extra_len, dir->offset + p + 46 + name_len));
    unsigned char header[30];
    if (!pread_all(fd, header, sizeof header, local) || le32(header) != 0x04034b50)
      return std::unexpected(AppError::zip("damaged local header"));
    // The local header has its own name and extra lengths, which need not equal those in the
    // directory, so they are read afresh.
    const std::size_t local_name = le16(header + 26), local_extra = le16(header + 28);
    std::vector<unsigned char> extra(local_extra);
    if (!pread_all(fd, extra.data(), extra.size(), local + 30 + local_name))
      return std::unexpected(AppError::zip("damaged local header"));
    LW_TRY_VOID(stamp(extra.data(), extra.size(), local + 30 + local_name));
    p += 46 + name_len + extra_len + comment_len;
  }
  return {};
}

}  // namespace

// ---- Writer ---------------------------------------------------------------------------------

Result<ZipWriter> ZipWriter::open(int fd, std::chrono::system_clock::time_point modified, std::stop_token stop) {
  Utf8Names names;
  struct archive* a = archive_write_new();
  if (!a) return std::unexpected(AppError::zip("out of memory"));
  // Copies the message out before freeing the archive that owns it.
  auto fail = [a]() -> Result<ZipWriter> {
    std::string m = archive_message(a);
    archive_write_free(a);
    return std::unexpected(AppError::zip(m));
  };
  if (archive_write_set_format_zip(a) != ARCHIVE_OK) return fail();
  if (archive_write_set_options(a, "zip:compression=deflate,zip:compression-level=6,zip:hdrcharset=UTF-8") !=
      ARCHIVE_OK)
    return fail();
  // No padding after the central directory.
  if (archive_write_set_bytes_per_block(a, 0) != ARCHIVE_OK) return fail();
  // On the heap because libarchive keeps this address for the write callback; it must stay the
  // same when the ZipWriter is moved.
  auto out = std::make_unique<Output>(Output{fd});
  auto write = [](struct archive* ar, void* data, const void* buf, size_t n) -> la_ssize_t {
    auto* out = static_cast<Output*>(data);
    // Claiming the bytes as written lets the close in the destructor run to its end without
    // touching the file.
    if (out->discard) return static_cast<la_ssize_t>(n);
    auto written = files::write_all(out->fd, static_cast<const char*>(buf), n);
    if (!written) {
      archive_set_error(ar, written.error().io_code().value(), "%s", written.error().detail().c_str());
      return -1;
    }
    return static_cast<la_ssize_t>(n);
  };
  if (archive_write_open2(a, out.get(), nullptr, write, nullptr, nullptr) != ARCHIVE_OK) return fail();
  // Both times are kept: the shifted one goes into the entries, and finish() puts the true one
  // into the timestamp fields.
  return ZipWriter(a, std::move(out), utc_fields_as_local(modified), std::chrono::system_clock::to_time_t(modified),
                   std::move(stop));
}

ZipWriter::ZipWriter(ZipWriter&& other) noexcept
    : a_(std::exchange(other.a_, nullptr)),
      out_(std::move(other.out_)),
      mtime_(other.mtime_),
      unix_time_(other.unix_time_),
      stop_(std::move(other.stop_)),
      finished_(other.finished_) {}

// A moved-from writer has no archive and returns at once. After finish() the archive is already
// closed and is just freed.
ZipWriter::~ZipWriter() {
  if (!a_) return;
  Utf8Names names;
  // Closed rather than failed, so that libarchive frees all it holds; nothing more is written.
  if (!finished_) {
    out_->discard = true;
    archive_write_close(a_);
  }
  archive_write_free(a_);
}

Result<void> ZipWriter::start_entry(std::string_view name, std::uint64_t size) {
  Utf8Names names;
  EntryPtr entry;
  std::string n(name);
  archive_entry_set_pathname_utf8(entry.e, n.c_str());
  archive_entry_set_filetype(entry.e, AE_IFREG);
  archive_entry_set_perm(entry.e, 0644);
  archive_entry_set_size(entry.e, static_cast<la_int64_t>(size));
  archive_entry_set_mtime(entry.e, mtime_, 0);
  // Stricter than the reader: a mere warning also fails the entry.
  if (archive_write_header(a_, entry.e) != ARCHIVE_OK) return std::unexpected(AppError::zip(archive_message(a_)));
  return {};
}

// Reads from the descriptor's current offset, at most `size` bytes: what a growing file gains is
// left out, and a file that has shrunk ends the loop early.
Result<void> ZipWriter::add_file(std::string_view name, int fd, std::uint64_t size) {
  Utf8Names names;
  LW_TRY_VOID(start_entry(name, size));
  std::unique_ptr<char[]> buf(new char[kChunk]);
  std::uint64_t left = size;
  while (left > 0) {
    // Checked before each chunk, so a large file does not delay a stop. The entry is left
    // unfinished, and the caller should give up the archive.
    if (stop_.stop_requested()) return std::unexpected(AppError::custom(std::string(kStopped)));
    ssize_t n = ::read(fd, buf.get(), static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(AppError::io(std::error_code(errno, std::system_category())));
    }
    if (n == 0) break;
    if (archive_write_data(a_, buf.get(), static_cast<std::size_t>(n)) < 0)
      return std::unexpected(AppError::io(archive_message(a_)));
    left -= static_cast<std::uint64_t>(n);
  }
  if (archive_write_finish_entry(a_) != ARCHIVE_OK) return std::unexpected(AppError::zip(archive_message(a_)));
  return {};
}

Result<void> ZipWriter::add_bytes(std::string_view name, std::string_view data) {
  Utf8Names names;
  LW_TRY_VOID(start_entry(name, data.size()));
  if (!data.empty() && archive_write_data(a_, data.data(), data.size()) < 0)
    return std::unexpected(AppError::io(archive_message(a_)));
  if (archive_write_finish_entry(a_) != ARCHIVE_OK) return std::unexpected(AppError::zip(archive_message(a_)));
  return {};
}

Result<void> ZipWriter::finish() {
  Utf8Names names;
  // Set before the close, so that the destructor does not close a second time even when this one
  // fails.
  finished_ = true;
  if (archive_write_close(a_) != ARCHIVE_OK) return std::unexpected(AppError::zip(archive_message(a_)));
  // The two are equal where local time is UTC, and after a failed mktime; there is then nothing to
  // correct.
  if (mtime_ == unix_time_) return {};
  return stamp_unix_times(out_->fd, static_cast<std::uint32_t>(mtime_), static_cast<std::uint32_t>(unix_time_));
}

// ---- Reader ---------------------------------------------------------------------------------

Result<ZipReader> ZipReader::open(const fs::path& file) {
  Utf8Names names;
  struct archive* a = archive_read_new();
  if (!a) return std::unexpected(AppError::zip("out of memory"));
  // The central directory decides what the archive holds, as for other ZIP tools.
  archive_read_support_format_zip_seekable(a);
  if (archive_read_open_filename(a, file.c_str(), kChunk) != ARCHIVE_OK) {
    std::string m = archive_message(a);
    archive_read_free(a);
    return std::unexpected(AppError::zip(m));
  }
  return ZipReader(a);
}

// The file from one offset on, as open_at's reader asks for it.
struct ZipReader::Window {
  Fd file;
  // Where the next read starts, kept here instead of in the descriptor's offset.
  std::uint64_t position = 0;
  std::unique_ptr<char[]> buf{new char[kChunk]};
};

Result<ZipReader> ZipReader::open_at(const fs::path& file, std::uint64_t offset) {
  Utf8Names names;
  // On the heap, since the callbacks hold its address while the ZipReader around it may move.
  auto window = std::make_unique<Window>();
  window->file.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (window->file.fd < 0) return std::unexpected(AppError::io(std::string(std::strerror(errno))));
  window->position = offset;
  struct archive* a = archive_read_new();
  if (!a) return std::unexpected(AppError::zip("out of memory"));
  // Without the central directory the streaming reader takes the entry from its local header.
  archive_read_support_format_zip_streamable(a);
  // Hands out the window's buffer, whose contents last until the next read. At the end of the file
  // n is 0, which libarchive takes as the end of input.
  auto read = [](struct archive* ar, void* data, const void** out) -> la_ssize_t {
    auto* w = static_cast<Window*>(data);
    for (;;) {
      ssize_t n = ::pread(w->file.fd, w->buf.get(), kChunk, static_cast<off_t>(w->position));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        archive_set_error(ar, errno, "%s", std::strerror(errno));
        return -1;
      }
      w->position += static_cast<std::uint64_t>(n);
      *out = w->buf.get();
      return n;
    }
  };
  // Moves the position without reading. A skip past the end is noticed by the next read, which
  // gets 0 bytes.
  auto skip = [](struct archive*, void* data, la_int64_t request) -> la_int64_t {
    static_cast<Window*>(data)->position += static_cast<std::uint64_t>(request);
    return request;
  };
  if (archive_read_open2(a, window.get(), nullptr, read, skip, nullptr) != ARCHIVE_OK) {
    std::string m = archive_message(a);
    archive_read_free(a);
    return std::unexpected(AppError::zip(m));
  }
  return ZipReader(a, std::move(window));
}

ZipReader::ZipReader(struct archive* a) : a_(a) {}
ZipReader::ZipReader(struct archive* a, std::unique_ptr<Window> window) : a_(a), window_(std::move(window)) {}

ZipReader::ZipReader(ZipReader&& other) noexcept
    : a_(std::exchange(other.a_, nullptr)), window_(std::move(other.window_)) {}

ZipReader::~ZipReader() {
  Utf8Names names;
  // Runs before window_ is destroyed, as members go after the destructor's body, so the callbacks'
  // data outlives the archive.
  if (a_) archive_read_free(a_);
}

// False means the end of the archive, with `entry` left unchanged.
Result<bool> ZipReader::next(ZipEntry& entry) {
  Utf8Names names;
  struct archive_entry* e = nullptr;
  int rc = archive_read_next_header(a_, &e);
  if (rc == ARCHIVE_EOF) return false;
  // libarchive's codes fall as they get worse, so a warning passes with its header and
  // ARCHIVE_FAILED or ARCHIVE_FATAL ends the reading.
  if (rc < ARCHIVE_WARN) return std::unexpected(AppError::zip(archive_message(a_)));
  const char* utf8 = archive_entry_pathname_utf8(e);
  // The raw name is the fallback when there is no UTF-8 form; lossy() then makes it valid text.
  const char* raw = utf8 ? utf8 : archive_entry_pathname(e);
  entry.name = raw ? unicode::lossy(raw) : std::string();
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
      entry.type = ZipEntry::Type::File;
      break;
    case AE_IFDIR:
      entry.type = ZipEntry::Type::Directory;
      break;
    case AE_IFLNK:
      entry.type = ZipEntry::Type::Symlink;
      break;
    default:
      entry.type = ZipEntry::Type::Other;
      break;
  }
  // A name ending in a separator is a folder whatever its mode says.
  if (!entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\') &&
      entry.type == ZipEntry::Type::File)
    entry.type = ZipEntry::Type::Directory;
  // Empty when the header gives no size, so a caller must not count on it; read_data counts the
  // bytes itself.
  entry.size = archive_entry_size_is_set(e) ? std::optional<std::uint64_t>(archive_entry_size(e)) : std::nullopt;
  entry.encrypted = archive_entry_is_encrypted(e) != 0;
  return true;
}

Result<std::uint64_t> ZipReader::read_data(const Sink& sink, std::uint64_t limit) {
  Utf8Names names;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  std::uint64_t total = 0;
  for (;;) {
    la_ssize_t n = archive_read_data(a_, buf.get(), kChunk);
    if (n < 0) return std::unexpected(AppError::io(archive_message(a_)));
    if (n == 0) return total;
    total += static_cast<std::uint64_t>(n);
    // Counts the unpacked bytes, not the stated size, and comes before the sink, which therefore
    // gets nothing past the limit. With limit 100000 and full chunks, the first 65536 bytes are
    // delivered and the second chunk, making 131072, is refused. Exactly `limit` bytes are
    // accepted.
    if (total > limit) return std::unexpected(AppError::io(fmt::format("条目解压后超过 {} 字节", limit)));
    LW_TRY_VOID(sink(buf.get(), static_cast<std::size_t>(n)));
  }
}

// ---- Central directory ------------------------------------------------------------------------

Result<std::vector<CentralRecord>> scan_central_directory(const fs::path& file) {
  Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(AppError::io(std::string(std::strerror(errno))));
  auto read = read_central_directory(f.fd);
  if (!read) return std::unexpected(read.error());
  const std::vector<unsigned char>& dir = read->bytes;
  const std::uint64_t entries = read->entries;

  std::vector<CentralRecord> out;
  std::size_t p = 0;
  // Stops at the first bytes that are not a whole record; the count check at the end catches a
  // directory that breaks off early.
  while (p + 46 <= dir.size() && le32(&dir[p]) == 0x02014b50) {
    const unsigned char* r = &dir[p];
    CentralRecord rec;
    rec.made_by = le16(r + 4);
    rec.flags = le16(r + 8);
    rec.method = le16(r + 10);
    rec.compressed_size = le32(r + 20);
    rec.uncompressed_size = le32(r + 24);
    rec.external_attributes = le32(r + 38);
    rec.local_offset = le32(r + 42);
    const std::size_t name_len = le16(r + 28), extra_len = le16(r + 30), comment_len = le16(r + 32);
    if (p + 46 + name_len + extra_len + comment_len > dir.size())
      return std::unexpected(AppError::zip("damaged central directory"));
    // The bytes as stored, without the conversion that next() applies to names.
    rec.name.assign(reinterpret_cast<const char*>(r + 46), name_len);
    // Zip64 values, present for each field stored as 0xffffffff, in this order.
    const unsigned char* x = r + 46 + name_len;
    for_each_extra(x, extra_len, [&](std::uint16_t id, const unsigned char* data, std::size_t size, std::size_t) {
      if (id != 0x0001) return;
      std::size_t at = 0;
      for (std::uint64_t* field : {&rec.uncompressed_size, &rec.compressed_size, &rec.local_offset}) {
        // A field that is not full has no Zip64 value, so `at` stays put for it: with only the
        // compressed size and the offset full, they are read at 0 and 8.
        if (*field != 0xffffffff || at + 8 > size) continue;
        *field = le64(data + at);
        at += 8;
      }
    });
    out.push_back(std::move(rec));
    p += 46 + name_len + extra_len + comment_len;
  }
  // Writers without Zip64 keep only the low 16 bits of a large count.
  if (out.size() != entries && (entries > 0xffff || (out.size() & 0xffff) != entries))
    return std::unexpected(AppError::zip("central directory does not match its entry count"));
  return out;
}

}  // namespace lorewell::services::sync
