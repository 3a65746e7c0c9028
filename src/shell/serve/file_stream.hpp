// The answers of serve mode's page and asset requests, written from the shell's HttpResponse.
// A file body (an asset, or the range of one the shell chose) is read a piece at a time on a
// worker thread: a piece is read when the one before has been written, so an answer holds at
// most one piece whatever its size. For the serve server; main loop thread.
#pragma once

#include <libsoup/soup.h>

#include "shell/core/http.hpp"

namespace lorewell::shell {

// The request as the shell reads it. Ranges are the shell's to answer: the Range header is taken
// off the request, so that a range the shell declined is not applied to the answer later.
HttpRequest page_request(SoupServerMessage* msg, const char* socket_path);

// Writes `response` as the answer to `msg`: its status, headers in order, then its body, or
// its file sent in pieces (the length only, for a HEAD request).
void send_response(SoupServerMessage* msg, HttpResponse response, bool head);

}  // namespace lorewell::shell
