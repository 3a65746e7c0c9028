/*
 * Builds the HTML and terminal text of serve mode by string formatting alone. The three refusal
 * pages share one frame, page, which inserts its arguments as they are, so each of them escapes
 * the command first. login_page and login_page_policy depend on each other through kLoginScript:
 * one sends the script, the other its hash, and the browser runs it only if they agree byte for
 * byte.
 */
#include "shell/serve/serve_pages.hpp"

#include <glib.h>

#include <fmt/format.h>

namespace lorewell::shell {

namespace {

// Fits element text and double-quoted attributes; a single quote passes unchanged. Going byte by
// byte does not harm UTF-8, whose multi-byte characters contain no ASCII bytes. For example, a<b
// becomes a&lt;b.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string page(const char* heading, const std::string& body) {
  return fmt::format(
      "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>闻渊</title></head>"
      "<body><h1>{}</h1><p>{}</p></body></html>",
      heading, body);
}

// Reads the secret from its own element: the script's text, and with it its hash, stays the same.
constexpr std::string_view kLoginScript =
    "sessionStorage.setItem('lw-secret',document.currentScript.dataset.secret);location.replace('/');";

}  // namespace

// The secret enters the attribute unescaped, so it must contain no quote or markup; the server
// passes hex digits.
std::string login_page(const std::string& secret) {
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>闻渊</title>"
      "<script data-secret=\"{}\">{}</script></head><body></body></html>",
      secret, kLoginScript);
}

std::string login_page_policy() {
  // Computed on the first call and kept, as the script is a constant.
  static const std::string policy = [] {
    guint8 digest[32];
    gsize size = sizeof digest;
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(kLoginScript.data()), kLoginScript.size());
    // size goes in as the room in digest and comes back as the bytes written, 32 for SHA-256. The
    // policy needs the base64 of these raw bytes, not of their hex form.
    g_checksum_get_digest(sum, digest, &size);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(digest, size);
    std::string text = fmt::format("default-src 'none'; script-src 'sha256-{}'; frame-ancestors 'none'", b64);
    g_free(b64);
    return text;
  }();
  return policy;
}

std::string used_token_page(const std::string& command) {
  return page(
      "这个地址已经用过，或者无效",
      fmt::format("每个启动地址只能打开一次。请再运行一次 <code>{}</code>：正在运行的实例会在终端打印一个新地址，"
                  "在浏览器中打开那个新地址即可。",
                  escape(command)));
}

std::string expired_token_page(const std::string& command) {
  return page("这个地址已经过期",
              fmt::format("启动地址只在打印后的一段时间内有效，这个地址没有在那之前打开。请再运行一次 <code>{}</code>："
                          "正在运行的实例会在终端打印一个新地址，在浏览器中打开那个新地址即可。",
                          escape(command)));
}

std::string no_session_page(const std::string& command) {
  // The numbered placeholder {0} puts the command, escaped once, in both places.
  return page("请先打开启动地址",
              fmt::format("这个浏览器还没有连上闻渊。请打开 <code>{0}</code> 在终端打印的地址（带 token 的那一行）；"
                          "那个地址已经用过或过期时，再运行一次 <code>{0}</code> 取得新地址。",
                          escape(command)));
}

std::string address_lines(const std::string& address) {
  // Ends in a newline of its own, since the host writes it with fputs, which adds none.
  return fmt::format("在浏览器中打开下面的地址；在此终端按 Ctrl+C 停止服务。\n{}\n", address);
}

}  // namespace lorewell::shell
