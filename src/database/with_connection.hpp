// Runs statements under the connection's lock: takes it, calls the function with the connection
// and gives the lock up before the result is returned, so callers answer without holding it. A
// poisoned lock is the poisoned-lock error and the function does not run.
#pragma once

#include <type_traits>
#include <utility>

#include "error.hpp"
#include "state.hpp"

namespace lorewell::database {

template <class F>
auto with_connection(PoisonMutex<sqlite::Connection>& mutex, F&& f) -> std::invoke_result_t<F, sqlite::Connection&> {
  using R = std::invoke_result_t<F, sqlite::Connection&>;
  auto guard = mutex.lock();
  if (!guard) return R(std::unexpected(std::move(guard.error())));
  return std::forward<F>(f)(**guard);
}

}  // namespace lorewell::database
