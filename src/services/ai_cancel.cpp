/*
 * Keeps the cancel handles of running requests and ties each to the lifetime of its service call.
 * run_cancellable registers a handle, and cancel_request, called meanwhile from another thread,
 * finds it by key and signals it. The map helpers do no locking, so their caller must hold the
 * AiRequests lock.
 */
#include "services/ai_cancel.hpp"

namespace lorewell::services::ai {

std::optional<CancelHandle> insert_cancel_handle(CancelMap& map, std::int64_t key, CancelHandle handle) {
  std::optional<CancelHandle> previous;
  if (auto it = map.find(key); it != map.end()) {
    previous.emplace(std::move(it->second));
    it->second = std::move(handle);
  } else {
    map.emplace(key, std::move(handle));
  }
  return previous;
}

const CancelHandle* find_cancel_handle(const CancelMap& map, std::int64_t key) {
  if (map.empty()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

std::optional<CancelHandle> remove_cancel_handle(CancelMap& map, std::int64_t key, const CancelHandle& own) {
  auto it = map.find(key);
  if (it == map.end() || !it->second.same_as(own)) return std::nullopt;
  std::optional<CancelHandle> removed(std::move(it->second));
  map.erase(it);
  return removed;
}

void signal_cancel(const CancelHandle& handle) { handle.signal(); }

// A move alone destroys nothing; the local takes the handle over and ends it on return.
void drop_cancel_sender(CancelHandle&& handle) { CancelHandle dropped(std::move(handle)); }

Result<void> cancel_request(AiRequests& requests, std::int64_t key) {
  auto map = requests.lock();
  if (!map) return std::unexpected(map.error());
  if (const CancelHandle* handle = find_cancel_handle(**map, key)) signal_cancel(*handle);
  return {};
}

Result<void> run_cancellable(AiRequests& requests, std::int64_t key,
                             const std::function<Result<void>(CancelReceiver&)>& service) {
  auto [handle, receiver] = new_cancel_handle();
  {
    // The block releases the lock before the service starts. Held longer, it would make
    // cancel_request wait for the very request it should stop.
    auto map = requests.lock();
    if (!map) return std::unexpected(map.error());
    // The map gets a copy, leaving this call its own handle to compare with at removal.
    if (auto replaced = insert_cancel_handle(**map, key, handle)) drop_cancel_sender(std::move(*replaced));
  }
  Result<void> outcome = service(receiver);
  auto map = requests.lock();
  if (!map) return std::unexpected(map.error());
  if (auto removed = remove_cancel_handle(**map, key, handle)) drop_cancel_sender(std::move(*removed));
  return outcome;
}

}  // namespace lorewell::services::ai
