// The pages a browser gets in serve mode when it cannot have a session, in the user's language
// and saying what to do, and the lines that tell the terminal where to open the app. `command`
// is how this user starts serve mode ("lorewell --serve", "make run ARGS=--serve").
#pragma once

#include <string>

namespace lorewell::shell {

// A launch address whose token was used before, or never handed out.
std::string used_token_page(const std::string& command);
// A launch address that was not used in time.
std::string expired_token_page(const std::string& command);
// A request from a browser that has not opened a launch address.
std::string no_session_page(const std::string& command);
// What serve mode prints last on standard output: how to stop, then the address on a line of its own.
// The answer to a launch address: puts the session's secret into the tab's session storage and
// goes on to the page, leaving no trace of the secret in any address.
std::string login_page(const std::string& secret);
// The policy of that answer: nothing but its one script runs.
std::string login_page_policy();
std::string address_lines(const std::string& address);

}  // namespace lorewell::shell
