#include "core/history_file.hpp"

#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "core/file_system.hpp"
#include "core/provider.hpp"

namespace perivane {
namespace {

// A store that takes longer than this to free a lock is treated as failing.
constexpr int kBusyMilliseconds = 2000;
constexpr double kTrimEvery = 3600;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS samples ("
    " provider TEXT NOT NULL, since REAL NOT NULL, until REAL NOT NULL, remaining REAL NOT NULL,"
    " reset REAL, weekly REAL, weeklyReset REAL,"
    " stopped INTEGER NOT NULL, resumed INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS samplesUntil ON samples(until);"
    "CREATE INDEX IF NOT EXISTS samplesStart ON samples(provider, since);";

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw std::runtime_error(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) fail(db, sql);
  return {statement, &sqlite3_finalize};
}

void execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, sql);
}

void bindOptional(sqlite3_stmt* statement, int index, const std::optional<double>& value) {
  if (value && std::isfinite(*value)) {
    sqlite3_bind_double(statement, index, *value);
  } else {
    sqlite3_bind_null(statement, index);
  }
}

std::optional<double> optionalColumn(sqlite3_stmt* statement, int index) {
  if (sqlite3_column_type(statement, index) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(statement, index);
}

std::optional<double> seconds(const std::optional<Date>& date) {
  if (!date) return std::nullopt;
  return date->unixSeconds;
}

std::optional<Date> date(const std::optional<double>& seconds) {
  if (!seconds) return std::nullopt;
  return Date::fromUnix(*seconds);
}

// Binds the sample's figures to ?1..?9 in the order of the table's columns.
void bindSample(sqlite3_stmt* statement, const UsageSample& sample) {
  const std::string provider(rawValue(sample.provider));
  sqlite3_bind_text(statement, 1, provider.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_double(statement, 2, sample.from.unixSeconds);
  sqlite3_bind_double(statement, 3, sample.until.unixSeconds);
  sqlite3_bind_double(statement, 4, sample.left);
  bindOptional(statement, 5, seconds(sample.reset));
  bindOptional(statement, 6, sample.weeklyLeft);
  bindOptional(statement, 7, seconds(sample.weeklyReset));
  sqlite3_bind_int(statement, 8, sample.stopped ? 1 : 0);
  sqlite3_bind_int(statement, 9, sample.resumed ? 1 : 0);
}

void step(sqlite3* db, sqlite3_stmt* statement, const char* what) {
  if (sqlite3_step(statement) != SQLITE_DONE) fail(db, what);
}

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

}  // namespace

Loaded<std::vector<UsageSample>> loadHistory(const std::optional<std::string>& folder, Date now,
                                             std::optional<Date> foldBefore) {
  Loaded<std::vector<UsageSample>> loaded;
  if (!folder) return loaded;
  const std::string path = *folder + "/" + kHistoryFileName;
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return loaded;
  try {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (opened != SQLITE_OK) fail(raw, path);
    sqlite3_busy_timeout(raw, kBusyMilliseconds);
    {
      const Statement check = prepare(raw, "PRAGMA quick_check");
      if (sqlite3_step(check.get()) != SQLITE_ROW ||
          std::string(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0))) != "ok") {
        fail(raw, "quick_check");
      }
    }
    const Statement select = prepare(
        raw,
        "SELECT provider, since, until, remaining, reset, weekly, weeklyReset, stopped, resumed "
        "FROM samples WHERE until >= ?1 ORDER BY since, rowid");
    sqlite3_bind_double(select.get(), 1, (now + -kWeekSeconds).unixSeconds);
    std::vector<UsageSample> samples;
    for (;;) {
      const int result = sqlite3_step(select.get());
      if (result == SQLITE_DONE) break;
      if (result != SQLITE_ROW) fail(raw, "SELECT");
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0));
      const auto provider = text != nullptr ? providerFromRaw(text) : std::nullopt;
      if (!provider) fail(raw, "provider");
      UsageSample sample;
      sample.provider = *provider;
      sample.from = Date::fromUnix(sqlite3_column_double(select.get(), 1));
      sample.until = Date::fromUnix(sqlite3_column_double(select.get(), 2));
      sample.left = sqlite3_column_double(select.get(), 3);
      sample.reset = date(optionalColumn(select.get(), 4));
      sample.weeklyLeft = optionalColumn(select.get(), 5);
      sample.weeklyReset = date(optionalColumn(select.get(), 6));
      sample.stopped = sqlite3_column_int(select.get(), 7) != 0;
      sample.resumed = sqlite3_column_int(select.get(), 8) != 0;
      samples.push_back(sample);
      // Folding is the same done in steps as at once: it only ever joins neighbours.
      if (foldBefore && samples.size() % 4096 == 0) foldWindowsBefore(samples, *foldBefore);
    }
    if (foldBefore) foldWindowsBefore(samples, *foldBefore);
    samples.shrink_to_fit();
    loaded.value = std::move(samples);
  } catch (const std::exception&) {
    loaded.unreadable = true;
  }
  return loaded;
}

HistoryFile::HistoryFile(std::string folder) : path_(std::move(folder) + "/" + kHistoryFileName) {}

HistoryFile::~HistoryFile() {
  close();
}

void HistoryFile::close() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void HistoryFile::open() {
  if (db_ != nullptr) return;
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::unique_ptr<sqlite3, Closer> db(raw);
  if (opened != SQLITE_OK) fail(raw, path_);
  sqlite3_busy_timeout(raw, kBusyMilliseconds);
  // A lost last reading costs little; a flush at every step of a write would cost the disk.
  execute(raw, "PRAGMA synchronous=NORMAL;");
  execute(raw, kSchema);
  // The owner-only rule of the state file holds for what it tells about the user's work too.
  posixFileSystem().setPermissionsIfRegular(path_, 0600);
  db_ = db.release();
}

void HistoryFile::put(const UsageSample& sample) {
  open();
  // The sample that starts at the same reading is this one, as a run before may have left it.
  const Statement update =
      prepare(db_,
              "UPDATE samples SET until = ?3, remaining = ?4, reset = ?5, weekly = ?6,"
              " weeklyReset = ?7, stopped = ?8, resumed = ?9 WHERE provider = ?1 AND since = ?2");
  bindSample(update.get(), sample);
  step(db_, update.get(), "UPDATE");
  if (sqlite3_changes(db_) == 0) {
    const Statement insert = prepare(
        db_,
        "INSERT INTO samples (provider, since, until, remaining, reset, weekly, weeklyReset,"
        " stopped, resumed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    bindSample(insert.get(), sample);
    step(db_, insert.get(), "INSERT");
  }
  if (!trimmedAt_ || sample.until - *trimmedAt_ >= kTrimEvery) {
    const Statement trim = prepare(db_, "DELETE FROM samples WHERE until < ?1");
    sqlite3_bind_double(trim.get(), 1, (sample.until + -kHistorySeconds).unixSeconds);
    step(db_, trim.get(), "DELETE");
    trimmedAt_ = sample.until;
  }
}

}  // namespace perivane
