#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "core/state_file.hpp"
#include "core/usage_history.hpp"

namespace perivane {

inline constexpr const char* kHistoryFileName = "history.sqlite";

// The usage history as found at start, at most kWeekSeconds back from `now`, oldest first, with
// the windows over before `foldBefore` folded (foldWindowsBefore) as the rows are read, so that a
// week of readings never stands in memory at once. Reading never reports: a missing file gives
// nothing; one that SQLite cannot open or read as the program's history is `unreadable` and must
// be kept aside before anything is written there.
Loaded<std::vector<UsageSample>> loadHistory(const std::optional<std::string>& folder, Date now,
                                             std::optional<Date> foldBefore = std::nullopt);

// The usage history on disk, for the one thread that writes it: a SQLite file in the data
// folder, open only while a batch is written (close() after it), one row per sample. A sample is
// stored over the application's row that starts at the same reading (it was extended, or its flags
// were set), else as a new row. Rows older than kHistorySeconds go, at most once an hour. Every
// operation throws std::runtime_error with SQLite's description when it fails.
class HistoryFile {
 public:
  explicit HistoryFile(std::string folder);
  ~HistoryFile();
  HistoryFile(const HistoryFile&) = delete;
  HistoryFile& operator=(const HistoryFile&) = delete;

  void put(const UsageSample& sample);
  // Lets the file go until the next put: no descriptor is held between writes.
  void close();

 private:
  void open();

  std::string path_;
  sqlite3* db_ = nullptr;
  std::optional<Date> trimmedAt_;
};

}  // namespace perivane
