// Converts the HTML that the rich-text editor used to store into Markdown: headings, paragraphs,
// line breaks, bold, italic, strike, underline, inline code, fenced code blocks with their
// language, blockquotes, bullet, ordered and task lists, links, images, rules and tables. Text
// without any markup is returned unchanged. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace lorewell {

std::string html_to_markdown(std::string_view html);

// True when the text holds something that looks like an HTML tag, comment or doctype.
bool looks_like_html(std::string_view text);

}  // namespace lorewell
