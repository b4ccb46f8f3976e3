/*
 * Builds small SQLite databases in temporary homes and checks which thread ids candidates() reads
 * from them and how it fails. makeStore() fills a database through open() and exec(); candidates()
 * then finds and opens the file by itself, and failure() or outcomeBesideFifos() turns the result
 * into text to compare. Tests with a concurrent writer keep the Database that makeStore() returns,
 * while the others drop it and so close the file before the read. The CodexHomeTest cases check
 * the Codex home, whose cached value is shared by the whole process.
 */
#include "codex/thread_store.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "codex/codex_home.hpp"
#include "core/guard_error.hpp"
#include "testkit/base/test_support.hpp"

namespace perivane::codex {
namespace {

using perivane::testing::ScopedEnv;
using perivane::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Gives the connection to unique_ptr, so a dropped makeStore() result closes at the end of its
// statement, and a throw while filling the store still closes it.
struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, Closer>;

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // SQLite allocates the error text, so it is copied before sqlite3_free() releases it.
    std::string message = error ? error : "sqlite error";
    sqlite3_free(error);
    throw std::runtime_error(message + " in: " + sql);
  }
}

// sqlite3_open() creates a missing file, which is how a new store comes into being.
Database open(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open " + path);
  return Database(db);
}

// A state database shaped like the one Codex writes, with one row per (id, archived) pair.
Database makeStore(const std::string& path, const std::vector<std::pair<const char*, int>>& rows,
                   const std::string& schema =
                       "CREATE TABLE threads (id TEXT, title TEXT, "
                       "archived INTEGER NOT NULL DEFAULT 0)") {
  Database db = open(path);
  exec(db.get(), schema);
  for (const auto& [id, archived] : rows) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db.get(), "INSERT INTO threads (id, archived) VALUES (?, ?)", -1, &statement,
                       nullptr);
    // A null pointer becomes SQL NULL, which lets a test store a row without an id.
    if (id) {
      sqlite3_bind_text(statement, 1, id, -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(statement, 1);
    }
    sqlite3_bind_int(statement, 2, archived);
    // The result is kept so that the statement is finalized on failure too. An INSERT yields no
    // rows, so SQLITE_DONE is its only success.
    const int done = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (done != SQLITE_DONE) throw std::runtime_error("insert failed");
  }
  return db;
}

// Only GuardError is turned into text. Another exception type escapes and fails the test, and a
// read that succeeds gives "no failure", which matches none of the expected messages.
std::string failure(const std::string& home) {
  try {
    candidates(home);
  } catch (const GuardError& error) {
    return error.message();
  }
  return "no failure";
}

TEST(CodexHomeTest, EnvironmentWinsUnchangedElseHomeDotCodex) {
  {
    // The tilde and the trailing space must both come back: the value is neither expanded nor
    // trimmed.
    ScopedEnv codex("CODEX_HOME", "~/elsewhere ");
    EXPECT_EQ(computeCodexHome(), "~/elsewhere ");
  }
  {
    ScopedEnv codex("CODEX_HOME", "");
    EXPECT_EQ(computeCodexHome(), "");
  }
  ScopedEnv codex("CODEX_HOME", nullptr);
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(computeCodexHome(), "/home/someone/.codex");
}

TEST(CodexHomeTest, ComputedOnceEvenWhenThreadsRaceToIt) {
  std::vector<std::future<const std::string*>> firsts;
  for (int i = 0; i < 8; ++i) {
    // The async policy forces a thread per call. Under the default policy the calls could be
    // deferred to get() and run one after another, with no race to observe. Addresses are returned
    // because two separately built strings could still compare equal.
    firsts.push_back(std::async(std::launch::async, [] { return &codexHome(); }));
  }
  const std::string* first = firsts.front().get();
  for (std::size_t i = 1; i < firsts.size(); ++i) EXPECT_EQ(firsts[i].get(), first);
  // The value is already cached here, so a later change to the environment must alter neither the
  // address nor the text.
  ScopedEnv codex("CODEX_HOME", "/changed/later");
  EXPECT_EQ(&codexHome(), first);
  EXPECT_NE(codexHome(), "/changed/later");
}

// The number decides, not the text: 10 beats 9, although "state_10" sorts before "state_9" as
// plain text.
TEST(ThreadStoreTest, NewestStateFileByNumericCaseInsensitiveOrder) {
  TempDir home;
  makeStore(home / "state_4.sqlite", {{"four", 0}});
  makeStore(home / "state_5.sqlite", {{"five", 0}});
  makeStore(home / "state_9.sqlite", {{"nine", 0}});
  makeStore(home / "state_10.sqlite", {{"ten", 0}});
  // Not state databases: wrong case of the suffix, a WAL file, a name without the prefix.
  makeStore(home / "state_99.SQLITE", {{"capitals", 0}});
  perivane::testing::writeFile(home / "state_98.sqlite-wal", "not a database");
  makeStore(home / "xstate_97.sqlite", {{"prefix", 0}});
  EXPECT_THAT(candidates(home.path()), ElementsAre("ten"));

  // Letters compare without regard to case: "B" sorts after "a".
  TempDir lettered;
  // In byte order "B" comes before "a", so a case-sensitive comparison would pick state_a here.
  makeStore(lettered / "state_a.sqlite", {{"lower a", 0}});
  makeStore(lettered / "state_B.sqlite", {{"upper B", 0}});
  EXPECT_THAT(candidates(lettered.path()), ElementsAre("upper B"));
}

TEST(ThreadStoreTest, KeepsUnarchivedIdsInQueryOrderAndSkipsNulls) {
  TempDir home;
  // Only archived = 0 is kept, so the row with 2 is dropped just like the row with 1. The null id
  // is skipped without ending the read: "b" comes after it and is still returned.
  makeStore(home / "state_1.sqlite",
            {{"a", 0}, {nullptr, 0}, {"archived", 1}, {"b", 0}, {"odd", 2}, {"", 0}});
  EXPECT_THAT(candidates(home.path()), ElementsAre("a", "b", ""));

  // A store with nothing left to offer is an empty list, not a failure.
  TempDir allArchived;
  makeStore(allArchived / "state_1.sqlite", {{"gone", 1}});
  EXPECT_THAT(candidates(allArchived.path()), IsEmpty());
}

TEST(ThreadStoreTest, ReadsRowsStillInTheWriteAheadLog) {
  TempDir home;
  // The writer must stay open during the read. The last connection to close would move the log
  // into the database and delete it.
  Database writer = makeStore(home / "state_5.sqlite", {});
  exec(writer.get(), "PRAGMA journal_mode=WAL");
  // Turns off automatic checkpoints, so the inserted row stays in the log.
  exec(writer.get(), "PRAGMA wal_autocheckpoint=0");
  exec(writer.get(), "INSERT INTO threads (id, archived) VALUES ('in-wal', 0)");
  // Guards the setup: without a log file the read below would prove nothing about it.
  ASSERT_TRUE(std::filesystem::exists(home / "state_5.sqlite-wal"));
  EXPECT_THAT(candidates(home.path()), ElementsAre("in-wal"));
}

TEST(ThreadStoreTest, FailuresCarryTheirMessages) {
  TempDir empty;
  perivane::testing::writeFile(empty / "notes.txt", "");
  EXPECT_EQ(failure(empty.path()), kNoThreadDatabase);

  TempDir noArchived;
  // A missing column and a missing table both give the unsupported-format message, unlike a file
  // that cannot be opened.
  makeStore(noArchived / "state_1.sqlite", {}, "CREATE TABLE threads (id TEXT)");
  EXPECT_EQ(failure(noArchived.path()), kUnsupportedThreadFormat);

  TempDir noTable;
  makeStore(noTable / "state_1.sqlite", {}, "CREATE TABLE other (id TEXT, archived INTEGER)");
  EXPECT_EQ(failure(noTable.path()), kUnsupportedThreadFormat);

  // A folder under the database's name cannot be opened as one.
  TempDir folder;
  std::filesystem::create_directory(folder / "state_1.sqlite");
  EXPECT_EQ(failure(folder.path()), kThreadDatabaseUnreadable);

  // A dangling link stands for a file that vanished between the listing and the open.
  TempDir dangling;
  std::filesystem::create_symlink(dangling / "gone", dangling / "state_1.sqlite");
  EXPECT_EQ(failure(dangling.path()), kThreadDatabaseUnreadable);
}

// The outcome of candidates() on a home where something other than a database file may sit,
// given a generous deadline. Should the read block on a FIFO, the FIFOs get a writer that goes
// at once, so that the read ends and the test reports the fault instead of hanging.
std::string outcomeBesideFifos(const std::string& home, const std::vector<std::string>& fifos) {
  // The read runs on its own thread so that this one can watch the clock. The future from
  // std::async waits for its task when destroyed, so a blocked read has to be released before
  // returning.
  auto read = std::async(std::launch::async, [&] {
    try {
      const auto ids = candidates(home);
      return "rows " + std::to_string(ids.size());
    } catch (const GuardError& error) {
      return error.message();
    }
  });
  if (read.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
    // Repeats until the read ends, since it may block again on the same FIFO or on another one.
    while (read.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout) {
      for (const std::string& fifo : fifos) {
        // With O_NONBLOCK this open fails at once when no reader is waiting. When one is, the open
        // releases it and the close gives it end of file.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
      }
    }
    return "blocked on a FIFO";
  }
  return read.get();
}

TEST(ThreadStoreTest, AnythingButARegularFileFailsAtOnceWithoutBlocking) {
  TempDir elsewhere;
  // Lives outside the home under test, so only the link to it is listed there.
  const std::string fifo = elsewhere / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::function<void(const std::string& newest)> place;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& newest) { ASSERT_EQ(::mkfifo(newest.c_str(), 0600), 0); }},
      {"a link to a FIFO",
       [&](const std::string& newest) { std::filesystem::create_symlink(fifo, newest); }},
      {"a link to a device",
       [](const std::string& newest) { std::filesystem::create_symlink("/dev/zero", newest); }},
  };
  for (const Case& c : cases) {
    TempDir home;
    // The healthy older store is a decoy: state_2 is newer, and its failure must be reported
    // rather than hidden by falling back to state_1.
    makeStore(home / "state_1.sqlite", {{"older", 0}});
    c.place(home / "state_2.sqlite");
    // Counted after the setup, so a difference afterwards can only come from the read, whose
    // failure path must close what it opened.
    const int descriptors = perivane::testing::openDescriptorCount();
    EXPECT_EQ(outcomeBesideFifos(home.path(), {fifo, home / "state_2.sqlite"}),
              kThreadDatabaseUnreadable)
        << c.what;
    EXPECT_EQ(perivane::testing::openDescriptorCount(), descriptors) << c.what;
  }
}

// SQLite opens more than the database: a journal left beside it is opened to see whether it
// must be rolled back. A FIFO there must not block the read either; it ends in a failure.
TEST(ThreadStoreTest, AFifoBesideTheDatabaseDoesNotBlockTheRead) {
  TempDir home;
  makeStore(home / "state_1.sqlite", {{"a", 0}});
  const std::string journal = home / "state_1.sqlite-journal";
  ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
  const std::string outcome = outcomeBesideFifos(home.path(), {journal});
  EXPECT_NE(outcome, "blocked on a FIFO");
  // Which of these results appears depends on how SQLite treats the journal. The test only
  // requires that the read ends in one of them.
  EXPECT_TRUE(outcome == kUnsupportedThreadFormat || outcome == kThreadDatabaseUnreadable ||
              outcome == "rows 1")
      << outcome;
}

TEST(ThreadStoreTest, UnlistableHomeGivesThePlatformError) {
  TempDir parent;
  perivane::testing::writeFile(parent / "file", "");
  ASSERT_EQ(::mkfifo((parent / "fifo").c_str(), 0600), 0);  // listed without opening it
  // Each of these fails while being listed, before a database is chosen, so filesystem_error comes
  // through instead of a GuardError.
  for (const std::string& home : {parent / "missing", parent / "file", parent / "fifo"}) {
    try {
      candidates(home);
      ADD_FAILURE() << home << " was listed";
    } catch (const std::filesystem::filesystem_error& error) {
      EXPECT_TRUE(error.code()) << error.what();
    }
  }
}

TEST(ThreadStoreTest, WriterHoldingTheLockPastTheTimeoutGivesNoRowsAndNoError) {
  TempDir home;
  Database writer = makeStore(home / "state_1.sqlite", {{"a", 0}});
  // In the default rollback-journal mode an exclusive transaction keeps readers out until it ends.
  exec(writer.get(), "BEGIN EXCLUSIVE");
  exec(writer.get(), "INSERT INTO threads (id, archived) VALUES ('b', 0)");
  EXPECT_THAT(candidates(home.path()), IsEmpty());
  exec(writer.get(), "COMMIT");
  // The same call succeeds after the commit, which shows that the lock alone caused the empty
  // result.
  EXPECT_THAT(candidates(home.path()), ElementsAre("a", "b"));
}

TEST(ThreadStoreTest, WaitsForAWriterThatFinishesWithinTheTimeout) {
  TempDir home;
  Database writer = makeStore(home / "state_1.sqlite", {{"a", 0}});
  exec(writer.get(), "BEGIN EXCLUSIVE");
  exec(writer.get(), "INSERT INTO threads (id, archived) VALUES ('b', 0)");
  // Commits from another thread while candidates() is waiting. This thread leaves the connection
  // alone until the join.
  std::thread committer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    exec(writer.get(), "COMMIT");
  });
  const auto ids = candidates(home.path());
  // Joined before the check, because destroying a joinable thread would terminate the process.
  committer.join();
  EXPECT_THAT(ids, ElementsAre("a", "b"));
}

TEST(ThreadStoreTest, LeavesNoDescriptorOpen) {
  TempDir home;
  makeStore(home / "state_1.sqlite", {{"a", 0}});
  TempDir broken;
  makeStore(broken / "state_1.sqlite", {}, "CREATE TABLE threads (id TEXT)");
  // The baseline is taken once both stores are closed. Twenty rounds of a good and a failing read
  // make even one leaked descriptor per call show up as a difference of 20.
  const int before = perivane::testing::openDescriptorCount();
  for (int i = 0; i < 20; ++i) {
    candidates(home.path());
    failure(broken.path());
  }
  EXPECT_EQ(perivane::testing::openDescriptorCount(), before);
}

}  // namespace
}  // namespace perivane::codex
