#include "services/pdf_view.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <openssl/evp.h>
#include <poppler.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "util/log.hpp"

namespace lorewell::services::pdf_view {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempPrefix = ".view-";

AppError unviewable(std::string_view reason) { return AppError::custom(fmt::format("无法显示此 PDF: {}", reason)); }

// The reader's refusals in the page's words; others keep the reader's text.
constexpr std::pair<PopplerError, std::string_view> kOpenErrors[] = {
    {POPPLER_ERROR_INVALID, "不是有效的 PDF 文件"}, {POPPLER_ERROR_DAMAGED, "文件已损坏"},
    {POPPLER_ERROR_BAD_CATALOG, "文件已损坏"},      {POPPLER_ERROR_ENCRYPTED, "文件已加密"},
    {POPPLER_ERROR_OPEN_FILE, "无法读取文件"},
};

AppError not_opened(const GError* error) {
  if (!error) return unviewable("无法读取文件");
  for (const auto& [code, text] : kOpenErrors)
    if (g_error_matches(error, POPPLER_ERROR, code)) return unviewable(text);
  return unviewable(error->message);
}

template <class T>
struct GObjectFree {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectFree<T>>;

// Where cairo's writes go; the first failure is kept and later writes are dropped.
struct Sink {
  int fd;
  std::optional<AppError> error;

  static cairo_status_t write(void* self, const unsigned char* data, unsigned int length) {
    auto* s = static_cast<Sink*>(self);
    if (s->error) return CAIRO_STATUS_WRITE_ERROR;
    if (auto r = files::write_all(s->fd, reinterpret_cast<const char*>(data), length); !r) {
      s->error = r.error();
      return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
  }
};

// The pages drawn onto `surface`, whose first page already has the first page's size.
Result<void> draw_pages(PopplerDocument* doc, cairo_surface_t* surface) {
  cairo_t* cr = cairo_create(surface);
  const int pages = poppler_document_get_n_pages(doc);
  for (int i = 0; i < pages; ++i) {
    GObjectPtr<PopplerPage> page(poppler_document_get_page(doc, i));
    if (!page) {
      cairo_destroy(cr);
      return std::unexpected(unviewable(fmt::format("第 {} 页无法读取", i + 1)));
    }
    double width = 0, height = 0;
    poppler_page_get_size(page.get(), &width, &height);
    if (width > 0 && height > 0) cairo_pdf_surface_set_size(surface, width, height);
    cairo_save(cr);
    // The form for printing: what the page shows, without the parts that only a viewer acts on.
    poppler_page_render_for_printing(page.get(), cr);
    cairo_restore(cr);
    cairo_show_page(cr);
  }
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(unviewable(cairo_status_to_string(status)));
  return {};
}

// The copy's file name for this version of the source: a digest of its name, its size and its
// modification time.
std::string copy_stem(std::string_view name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(name.data(), name.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < 16 && i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

Result<void> ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  return {};
}

std::optional<files::UniqueFd> open_kept(const fs::path& path) {
  files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return fd;
}

// The older copies of the source with this stem, and what an interrupted copy left.
void remove_stale(const fs::path& dir, std::string_view stem) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.starts_with(kTempPrefix) ||
        (file.starts_with(stem) && file.size() > stem.size() && file[stem.size()] == '-')) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// Copies are made one at a time: a viewer asks for one document in several requests at once.
// Never destroyed: a copy may still be made on a worker while the process ends.
std::mutex& making() {
  static auto* m = new std::mutex;
  return *m;
}

}  // namespace

Result<void> write_viewing_copy(int source, int out) {
  int own = ::fcntl(source, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return std::unexpected(AppError::io(files::last_os_error()));
  GError* error = nullptr;
  // The document takes the duplicate, whatever the outcome.
  GObjectPtr<PopplerDocument> doc(poppler_document_new_from_fd(own, nullptr, &error));
  if (!doc) {
    AppError e = not_opened(error);
    g_clear_error(&error);
    return std::unexpected(e);
  }
  if (poppler_document_get_n_pages(doc.get()) <= 0) return std::unexpected(unviewable("没有页面"));
  double width = 0, height = 0;
  {
    GObjectPtr<PopplerPage> first(poppler_document_get_page(doc.get(), 0));
    if (first) poppler_page_get_size(first.get(), &width, &height);
  }
  Sink sink{out, std::nullopt};
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(&Sink::write, &sink, width > 0 ? width : 612, height > 0 ? height : 792);
  if (gchar* title = poppler_document_get_title(doc.get())) {
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title);
    g_free(title);
  }
  Result<void> drawn = draw_pages(doc.get(), surface);
  cairo_surface_finish(surface);
  cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (sink.error) return std::unexpected(*sink.error);
  if (!drawn) return drawn;
  if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(unviewable(cairo_status_to_string(status)));
  return {};
}

Result<files::UniqueFd> open_viewing_copy(const fs::path& data_dir, std::string_view name, int source) {
  struct stat st {};
  if (::fstat(source, &st) != 0) return std::unexpected(AppError::io(files::last_os_error()));
  const fs::path dir = data_dir / kCacheDir;
  const std::string stem = copy_stem(name);
  const fs::path path =
      dir / fmt::format("{}-{}-{}.{:09}.pdf", stem, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (auto kept = open_kept(path)) return std::move(*kept);

  std::lock_guard lock(making());
  if (auto kept = open_kept(path)) return std::move(*kept);  // made while this one waited
  if (auto made = ensure_private_dir(dir); !made) return std::unexpected(made.error());
  remove_stale(dir, stem);
  std::string temp = (dir / fmt::format("{}XXXXXX", kTempPrefix)).string();
  files::UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));  // readable by the user alone
  if (out.fd < 0) return std::unexpected(AppError::io(files::last_os_error()));
  auto fail = [&](AppError e) -> Result<files::UniqueFd> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  };
  if (auto written = write_viewing_copy(source, out.fd); !written) return fail(written.error());
  // Renamed only once it is whole, so that a copy cut short is never shown as this version.
  if (::fsync(out.fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0)
    return fail(AppError::io(files::last_os_error()));
  log::info(kLogTarget, "已生成 PDF 的查看副本: {}", name);
  return out;
}

void remove_viewing_copies(const fs::path& data_dir, std::string_view name) {
  std::lock_guard lock(making());
  remove_stale(data_dir / kCacheDir, copy_stem(name));
}

}  // namespace lorewell::services::pdf_view
