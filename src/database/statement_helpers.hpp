// Helpers shared by the statement modules: a body run inside one transaction, and the outcome of
// a write that must change a row. REQUIRES: the caller holds the connection's lock.
#pragma once

#include <utility>

#include "error.hpp"
#include "util/sqlite.hpp"

namespace lorewell::database {

// Runs `body` (returning a Result) in a transaction that is committed when it succeeds and rolled
// back when it fails, so that a failure part way leaves nothing behind.
template <class F>
auto in_transaction(sqlite::Connection& conn, F&& body,
                    sqlite::Transaction::Kind kind = sqlite::Transaction::Kind::Deferred) -> decltype(body()) {
  using R = decltype(body());
  auto tx = sqlite::Transaction::begin(conn, kind);
  if (!tx) return R(std::unexpected(AppError::database(std::move(tx.error()))));
  R result = body();
  if (!result) return result;
  if (auto committed = tx->commit(); !committed)
    return R(std::unexpected(AppError::database(std::move(committed.error()))));
  return result;
}

// The outcome of a write: its error, or `missing` when it changed no row.
inline Result<void> require_change(sqlite::Result<int> changed, AppError missing) {
  if (!changed) return std::unexpected(AppError::database(std::move(changed.error())));
  if (*changed == 0) return std::unexpected(std::move(missing));
  return {};
}

}  // namespace lorewell::database
