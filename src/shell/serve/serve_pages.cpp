#include "shell/serve/serve_pages.hpp"

#include <fmt/format.h>

namespace lorewell::shell {

namespace {

std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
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

}  // namespace

std::string used_token_page(const std::string& command) {
  return page("这个地址已经用过，或者无效",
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
  return page("请先打开启动地址",
              fmt::format("这个浏览器还没有连上闻渊。请打开 <code>{0}</code> 在终端打印的地址（带 token 的那一行）；"
                          "那个地址已经用过或过期时，再运行一次 <code>{0}</code> 取得新地址。",
                          escape(command)));
}

std::string address_lines(const std::string& address) {
  return fmt::format("在浏览器中打开下面的地址；在此终端按 Ctrl+C 停止服务。\n{}\n", address);
}

}  // namespace lorewell::shell
