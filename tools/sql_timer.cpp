// Benchmark helper: times SQL statements on a database file with nothing but SQLite in between,
// the baseline that the page-side benchmark (tests/e2e/bench.mjs) sets its figures against.
// Reads one JSON document on stdin:
//   {"db": path, "runs": n, "cases": [{"name": text, "statements": [{"sql": text, "params": [...]}]}]}
// and writes {"name": [microseconds of each run], ...} on stdout. A run prepares, binds and steps
// every statement of the case to its end and reads every column of every row, as the back end
// does; the statements are prepared afresh in each run, as the back end does too. The file is
// opened read-only. Usage: sql_timer < cases.json
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "sql_timer: %s\n", what.c_str());
  std::exit(1);
}

void bind(sqlite3* db, sqlite3_stmt* stmt, const Json& params) {
  int index = 0;
  for (const auto& p : params) {
    ++index;
    int rc = SQLITE_OK;
    if (p.is_number_integer()) rc = sqlite3_bind_int64(stmt, index, p.get<std::int64_t>());
    else if (p.is_number()) rc = sqlite3_bind_double(stmt, index, p.get<double>());
    else if (p.is_string())
      rc = sqlite3_bind_text(stmt, index, p.get_ref<const std::string&>().c_str(), -1, SQLITE_TRANSIENT);
    else if (p.is_null()) rc = sqlite3_bind_null(stmt, index);
    else fail("unsupported parameter " + p.dump());
    if (rc != SQLITE_OK) fail(sqlite3_errmsg(db));
  }
}

// Steps the statement to its end, touching every column; returns the number of rows.
std::size_t run_statement(sqlite3* db, const Json& statement) {
  const std::string& sql = statement.at("sql").get_ref<const std::string&>();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db) + (": " + sql));
  if (auto p = statement.find("params"); p != statement.end()) bind(db, stmt, *p);
  std::size_t rows = 0;
  volatile std::size_t sink = 0;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    ++rows;
    for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
      if (sqlite3_column_type(stmt, c) == SQLITE_INTEGER)
        sink = sink + static_cast<std::size_t>(sqlite3_column_int64(stmt, c));
      else
        sink =
            sink + static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)) + (sqlite3_column_text(stmt, c) != nullptr);
    }
  }
  if (rc != SQLITE_DONE) fail(sqlite3_errmsg(db) + (": " + sql));
  sqlite3_finalize(stmt);
  return rows;
}

}  // namespace

int main() {
  std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  Json request = Json::parse(input, nullptr, false);
  if (request.is_discarded()) fail("the input is not JSON");
  const std::string path = request.at("db").get<std::string>();
  const int runs = request.value("runs", 30);

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) fail("cannot open " + path);

  Json out = Json::object();
  for (const auto& c : request.at("cases")) {
    const auto& statements = c.at("statements");
    // One untimed run first, so that the page cache holds what the timed runs read.
    for (const auto& s : statements) run_statement(db, s);
    Json times = Json::array();
    for (int r = 0; r < runs; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      for (const auto& s : statements) run_statement(db, s);
      auto us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      times.push_back(us);
    }
    out[c.at("name").get<std::string>()] = std::move(times);
  }
  sqlite3_close(db);
  std::cout << out.dump() << '\n';
  return 0;
}
