/*
 * Counts the rows of one table over a read-only connection opened for that call alone; -1 stands
 * unless each step succeeds.
 */
#include "testkit/base/sqlite_rows.hpp"

#include <sqlite3.h>

namespace perivane::testing {

long rowsIn(const std::string& path, const std::string& table) {
  sqlite3* db = nullptr;
  long rows = -1;
  // Read-only mode does not create a missing file, so that case stays -1.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* count = nullptr;
    const std::string sql = "SELECT count(*) FROM \"" + table + "\"";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
      rows = static_cast<long>(sqlite3_column_int64(count, 0));
    }
    sqlite3_finalize(count);
  }
  sqlite3_close(db);
  return rows;
}

}  // namespace perivane::testing
