// The registry of running AI requests (AppState::ai_requests): one cancel handle per key, the
// conversation id of a chat turn or kWriteAssistKey for the writing assistant, held by the request
// that registered last under it. A request registers for as long as its service runs and, when it
// ends, removes its own handle only, so that a newer request under the same key stays cancellable.
// Thread-safe through the map's own lock, which is never held across network input or output.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "error.hpp"
#include "util/cancel_signal.hpp"
#include "util/poison_mutex.hpp"

namespace lorewell::services::ai {

using CancelMap = std::map<std::int64_t, CancelHandle>;
using AiRequests = PoisonMutex<CancelMap>;

inline constexpr std::int64_t kWriteAssistKey = -1;

// Stores the handle under the key and returns the one stored there before.
std::optional<CancelHandle> insert_cancel_handle(CancelMap& map, std::int64_t key, CancelHandle handle);
// The handle stored under the key, or null.
const CancelHandle* find_cancel_handle(const CancelMap& map, std::int64_t key);
// Removes and returns the handle under the key, only when it is `own` (the same signal).
std::optional<CancelHandle> remove_cancel_handle(CancelMap& map, std::int64_t key, const CancelHandle& own);
void signal_cancel(const CancelHandle& handle);
// Drops a sending side; the last one dropped closes the signal.
void drop_cancel_sender(CancelHandle&& handle);

// Raises the signal of the request registered under the key, if any. Fails only when the map's
// lock is poisoned.
Result<void> cancel_request(AiRequests& requests, std::int64_t key);

// Runs `service` registered under the key: creates a signal, stores its handle (a handle already
// there is dropped: its request can no longer be reached), runs the service with the receiving
// side and removes the handle again. A poisoned lock fails with the poisoned-lock error, before
// the service runs or in place of its outcome.
Result<void> run_cancellable(AiRequests& requests, std::int64_t key,
                             const std::function<Result<void>(CancelReceiver&)>& service);

}  // namespace lorewell::services::ai
