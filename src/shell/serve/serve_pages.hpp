// The pages a browser gets in serve mode when it cannot have a session, in the user's language
// and saying what to do, and the lines that tell the terminal where to open the app.
#pragma once

#include <string>

namespace lorewell::shell {

// A launch address whose token was used before, or never handed out.
std::string used_token_page();
// A request from a browser that has not opened a launch address.
std::string no_session_page();
// What serve mode prints last on standard output: how to stop, then the address on a line of its own.
std::string address_lines(const std::string& address);

}  // namespace lorewell::shell
