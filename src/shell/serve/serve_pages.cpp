#include "shell/serve/serve_pages.hpp"

#include <fmt/format.h>

namespace lorewell::shell {

namespace {

std::string page(const char* heading, const char* body) {
  return fmt::format(
      "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>闻渊</title></head>"
      "<body><h1>{}</h1><p>{}</p></body></html>",
      heading, body);
}

}  // namespace

std::string used_token_page() {
  return page("这个地址已经用过，或者无效",
              "每个启动地址只能打开一次。请再运行一次 lorewell --serve：正在运行的实例会在终端打印一个新地址，"
              "在浏览器中打开那个新地址即可。");
}

std::string no_session_page() {
  return page("请先打开启动地址",
              "这个浏览器还没有连上闻渊。请打开 lorewell --serve 在终端打印的地址（带 token 的那一行）；"
              "那个地址已经用过时，再运行一次 lorewell --serve 取得新地址。");
}

std::string address_lines(const std::string& address) {
  return fmt::format("在浏览器中打开下面的地址；在此终端按 Ctrl+C 停止服务。\n{}\n", address);
}

}  // namespace lorewell::shell
