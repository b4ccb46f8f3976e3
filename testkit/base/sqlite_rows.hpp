#pragma once

// The rows of one table of a SQLite file, read as another program would: what a writer has left on
// disk, whatever the program under test holds.

#include <string>

namespace perivane::testing {

// -1 when the file or the table cannot be read.
long rowsIn(const std::string& path, const std::string& table);

}  // namespace perivane::testing
