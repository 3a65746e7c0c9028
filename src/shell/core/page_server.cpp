/*
 * Turns a request path into an HTTP response from the embedded asset table. serve() normalizes the
 * path, tries a fixed list of keys and takes the first one the table holds, then asks
 * content_type_for() for the type. An HTML answer also gets the header built by policy_for(),
 * which works on a freshly split copy of the configured directives, so one request's origin,
 * socket and hashes do not leak into the next.
 */
#include "shell/core/page_server.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <utility>

#include "shell/core/asset_protocol.hpp"

namespace lorewell::shell {

namespace {

// Extensions must be written in lower case here, since the lookup lowers only the path's side
// before comparing.
constexpr std::pair<std::string_view, std::string_view> kContentTypes[] = {
    {"html", "text/html"},         {"htm", "text/html"},
    {"js", "text/javascript"},     {"mjs", "text/javascript"},
    {"css", "text/css"},           {"json", "application/json"},
    {"map", "application/json"},   {"svg", "image/svg+xml"},
    {"png", "image/png"},          {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
    {"webp", "image/webp"},        {"avif", "image/avif"},
    {"bmp", "image/bmp"},          {"ico", "image/x-icon"},
    {"woff", "font/woff"},         {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},           {"otf", "font/otf"},
    {"wasm", "application/wasm"},  {"txt", "text/plain"},
    {"md", "text/markdown"},       {"xml", "application/xml"},
    {"pdf", "application/pdf"},    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},          {"ogg", "audio/ogg"},
    {"mp4", "video/mp4"},          {"webm", "video/webm"},
    {"zip", "application/zip"},    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"doc", "application/msword"},
};

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
  // char may hold in UTF-8 text.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Directives split into name and sources.
std::vector<std::pair<std::string, std::vector<std::string>>> directives(const std::vector<std::string>& csp) {
  // "img-src 'self' data:" becomes {"img-src", {"'self'", "data:"}}. Runs of spaces yield no empty
  // words, and a blank directive is skipped.
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& d : csp) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < d.size()) {
      std::size_t end = d.find(' ', pos);
      if (end == std::string::npos) end = d.size();
      if (end > pos) words.push_back(d.substr(pos, end - pos));
      pos = end + 1;
    }
    if (words.empty()) continue;
    std::string name = words.front();
    words.erase(words.begin());
    out.emplace_back(std::move(name), std::move(words));
  }
  return out;
}

}  // namespace

std::optional<std::string> content_type_for_extension(std::string_view path) {
  // The folder part is cut off first, so a dot in a folder name is not taken for an extension:
  // "/v1.2/readme" yields none, while "/a/Photo.JPG" is looked up as "jpg".
  std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext = lower(name.substr(dot + 1));
  for (auto [e, type] : kContentTypes)
    if (e == ext) return std::string(type);
  return std::nullopt;
}

std::string content_type_for(std::string_view path, std::string_view data) {
  if (auto t = content_type_for_extension(path)) return *t;
  // GLib needs a terminated name, which a string_view does not promise.
  std::string name(path);
  gboolean uncertain = FALSE;
  // At most the first 4096 bytes are examined, so the cost does not grow with the file.
  gchar* guess = g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(data.data()),
                                      std::min<std::size_t>(data.size(), 4096), &uncertain);
  gchar* mime = guess ? g_content_type_get_mime_type(guess) : nullptr;
  std::string out = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(guess);
  return out;
}

// The asset table is kept by reference and must outlive the server.
PageServer::PageServer(const config::AssetSet& assets, std::vector<std::string> csp, std::string own_origin)
    : assets_(assets), csp_(std::move(csp)), own_origin_(std::move(own_origin)) {}

std::string PageServer::policy_for(std::string_view key, const PageOrigin& where) const {
  auto dirs = directives(csp_);
  if (!own_origin_.empty() && !where.origin.empty() && where.origin != own_origin_) {
    for (auto& [name, sources] : dirs)
      for (auto& source : sources)
        if (source == own_origin_ || source.starts_with(own_origin_ + "/"))
          source = where.origin + source.substr(own_origin_.size());
  }
  // The socket is added only to an existing connect-src; no directive is created for it.
  if (!where.socket.empty()) {
    for (auto& [name, sources] : dirs)
      if (name == "connect-src") sources.push_back(where.socket);
  }
  auto hashes = assets_.script_hashes(key);
  if (!hashes.empty()) {
    // A script-src replaces default-src for scripts, so one made here for the hashes must also
    // name 'self', or the page's own script files would be blocked.
    auto it = std::find_if(dirs.begin(), dirs.end(), [](const auto& d) { return d.first == "script-src"; });
    if (it == dirs.end()) {
      dirs.emplace_back("script-src", std::vector<std::string>{});
      it = dirs.end() - 1;
    }
    auto& sources = it->second;
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.insert(sources.begin(), "'self'");
    for (auto h : hashes) sources.emplace_back(h);
  }
  std::string out;
  for (const auto& [name, sources] : dirs) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) out += " " + s;
  }
  return out;
}

HttpResponse PageServer::serve(std::string_view raw_path, const PageOrigin& where) const {
  std::string_view p = raw_path;
  // One trailing slash is dropped, so "/docs/" and "/docs" give the same key. A path that cannot
  // be decoded counts as empty and is answered with the index page.
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p).value_or("");
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const std::string key = "/" + path;
  // For "/about" the order is "/about", "/about.html", "/about/index.html", "/index.html"; an
  // exact match therefore wins over a page of the same name.
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html", "/index.html"};
  HttpResponse r;
  for (const auto& candidate : candidates) {
    auto body = assets_.get(candidate);
    if (!body) continue;
    r.body = std::move(*body);
    r.content_type = content_type_for(candidate, r.body);
    if (candidate.ends_with(".html")) r.headers.emplace_back("Content-Security-Policy", policy_for(candidate, where));
    return r;
  }
  // Only a table without "/index.html" gets here.
  r.status = 404;
  return r;
}

}  // namespace lorewell::shell
