// Note image files under <data dir>/lw_assets/images/<note id>/: storing one picture, removing a
// note's folder, and finding and removing pictures that no note refers to. No database access
// (callers pass the note text that counts as referring); safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace lorewell::services::image {

inline constexpr std::string_view kLogTarget = "lorewell_lib::services::image";
// At most this many orphan paths are listed by a scan; the counts cover all.
inline constexpr std::size_t kMaxOrphanPaths = 500;

// <data dir>/lw_assets/images; nothing is created.
std::filesystem::path images_dir(const std::filesystem::path& data_dir);
// A picture of another data folder (another computer, a library taken in from a snapshot) is
// this folder's file of the same relative path. Given the components of an absolute path, those
// from the first run that is an images folder ("lw_assets", "images") on, when something lies
// below it; none otherwise. Joined to a data directory they name its picture.
std::optional<std::vector<std::string>> images_relative_components(std::span<const std::string> parts);
// Creates the images root with its parents and returns it.
Result<std::filesystem::path> ensure_images_dir(const std::filesystem::path& data_dir);
// Removes <images root>/<note id> with its content; a missing folder is success.
Result<void> delete_note_images_dir(const std::filesystem::path& data_dir, std::int64_t note_id);

// The picture types a note may hold, by extension (lower case), with their content types.
inline constexpr std::pair<std::string_view, std::string_view> kImageTypes[] = {
    {"png", "image/png"},   {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
    {"webp", "image/webp"}, {"bmp", "image/bmp"},  {"svg", "image/svg+xml"}, {"ico", "image/x-icon"},
    {"avif", "image/avif"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"},
};

// The content type of a picture extension (any case), or none when it is not one of them.
std::optional<std::string_view> image_content_type(std::string_view extension);

// The extension a stored picture gets from the given file name: the text after the last dot of
// its last component, case kept, when it is one of the picture types; "png" for anything else
// (none, a dot-file, an empty extension, "html", ...).
std::string image_extension(std::string_view file_name);
// Stores the bytes as <note folder>/<%Y%m%d%H%M%S of now>_<nanoseconds, 9 digits>.<extension>
// and returns the full path as text. The file is created exclusively: when the name is taken (two
// saves within one clock tick) the next free nanosecond is used, so nothing is overwritten. A
// failed write leaves no file.
Result<std::string> save_note_image_file(const std::filesystem::path& data_dir, std::int64_t note_id,
                                         std::string_view file_name, std::string_view bytes,
                                         timeutil::Clock::time_point now = timeutil::Clock::now());

struct OrphanImageScan {
  std::uint64_t count = 0;
  std::uint64_t total_bytes = 0;
  std::vector<std::string> paths;
  bool truncated = false;
};

struct OrphanImageClean {
  std::uint64_t deleted = 0;
  std::uint64_t freed_bytes = 0;
  std::vector<std::string> failed;
};

Json serialize_orphan_image_scan(const OrphanImageScan& scan);
Json serialize_orphan_image_clean(const OrphanImageClean& clean);
inline void to_json(Json& j, const OrphanImageScan& v) { j = serialize_orphan_image_scan(v); }
inline void to_json(Json& j, const OrphanImageClean& v) { j = serialize_orphan_image_clean(v); }

// The text that counts as referring to pictures: a function that hands each note's text to the
// visitor in turn and stops when the visitor answers false; its error ends the call.
using NoteTexts = std::function<Result<void>(const std::function<bool(std::string_view)>&)>;

// A file counts as referred to when some note's text holds its name in any form that note text
// uses for it: as stored, HTML-escaped, or percent-encoded as in the page's asset addresses. The
// text is read once per call, for all names.

// Regular files under the images root (symlinks not followed; a folder or entry that cannot be
// read is skipped and the walk goes on) that no note refers to.
Result<OrphanImageScan> scan_orphan_images(const std::filesystem::path& data_dir, const NoteTexts& texts);
// Removes the given files, each only when it lies inside the images root (canonical paths
// compared component by component, no ".." component, symlinks resolved), is not a directory and
// no note refers to it. Refusals and failures are reported per path; a path that no longer
// exists is skipped.
Result<OrphanImageClean> clean_orphan_images(const std::filesystem::path& data_dir, std::span<const std::string> paths,
                                             const NoteTexts& texts);

}  // namespace lorewell::services::image
