// The SQLite reference of the SQL benchmarks: an in-memory SQLite database
// holding t (k INTEGER primary key, s VARCHAR(40), d DOUBLE) with the same
// rows as SQLMemoryDatabase.h.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>

#include "bench/SQLMemoryDatabase.h"
#include "bench/TableWorkload.h"

namespace qlv::bench {

// Aborts when SQLite refuses: a benchmark without its reference is no
// measurement.
inline sqlite3* OpenSQLiteRows(int32_t rows) {
  sqlite3* d = nullptr;
  if (sqlite3_open(":memory:", &d) != SQLITE_OK) std::abort();
  sqlite3_exec(d, "CREATE TABLE t(k INTEGER PRIMARY KEY, s VARCHAR(40), d DOUBLE)", nullptr, nullptr, nullptr);
  sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(d, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
  char text[41];
  for (int32_t i = 0; i < rows; ++i) {
    RowText(i, text);
    sqlite3_bind_int(insert, 1, RowKey(i));
    sqlite3_bind_text(insert, 2, text, 40, SQLITE_STATIC);
    sqlite3_bind_double(insert, 3, RowAmount(i));
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
  return d;
}

}  // namespace qlv::bench
