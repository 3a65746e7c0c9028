// One streamed HTTP POST to a model service over libcurl's multi interface: the body of a success
// response is handed on in the pieces it arrives in, and the request ends early when the consumer
// has what it needs or the caller's cancel signal is raised. Waiting never spins: the transfer
// sleeps in curl's poll, which the cancel signal wakes. A connect time-out and an idle time-out
// between received bytes keep a silent service from holding the request forever. Each call
// builds its own handles, so calls on different threads share nothing.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "util/cancel_signal.hpp"

namespace lorewell::services::ai {

struct ExchangeLimits {
  // Until the connection to the service stands.
  std::chrono::milliseconds connect{30'000};
  // Longest silence while waiting for the response or between two pieces of its body.
  std::chrono::milliseconds idle{120'000};
  // The most body bytes a success answer may bring; past this it ends as a broken stream (the
  // pieces before it handed on). Far above any real answer, well below what fills memory or disk.
  std::size_t max_answer_bytes = 8u << 20;
};

// The limits every exchange uses; tests shorten them.
ExchangeLimits exchange_limits();
void set_exchange_limits(ExchangeLimits limits);

struct StreamRequest {
  std::string url;
  // Complete header lines, "Name: value".
  std::vector<std::string> headers;
  std::string body;
  // False: no proxy at all, neither configured nor from the environment.
  bool use_proxy = true;
};

// Takes the body of a 2xx response. Returning false ends the transfer: the answer is complete.
class StreamConsumer {
 public:
  virtual ~StreamConsumer() = default;
  virtual bool on_bytes(std::string_view bytes) = 0;
};

enum class StreamEnd {
  Finished,   // the service closed the body
  Stopped,    // the consumer said it has the whole answer
  Cancelled,  // the cancel signal was raised (before or while the body streamed)
};

struct StreamError {
  enum class Stage {
    Send,    // no response arrived
    Status,  // the response has a status outside 200..299
    Body,    // the body broke off while being read
  };
  Stage stage = Stage::Send;
  // The client's error text (Send, Body).
  std::string text;
  // Send: the failure was a refused or impossible connection, or a time-out before the
  // connection stood (a silence after connecting is not).
  bool connect_failure = false;
  // Status: the status and the whole body (empty when reading it failed).
  long status = 0;
  std::string body;
};

// Sends the request and streams the response into `consumer`. A cancel is acted on while the
// request connects, waits for its status, or streams a success body; a response with an error
// status is read to its end whatever the signal.
std::expected<StreamEnd, StreamError> stream_post(const StreamRequest& request, StreamConsumer& consumer,
                                                  CancelReceiver& cancel, const ExchangeLimits& limits);

}  // namespace lorewell::services::ai
