#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/date.hpp"
#include "core/file_system.hpp"
#include "core/preferences.hpp"
#include "core/state_file.hpp"
#include "core/usage_history.hpp"

namespace perivane::engine {

inline constexpr const char* kKeptStatePrefix =
    "읽을 수 없는 state.json을 보관하고 기본 설정으로 시작합니다: ";
inline constexpr const char* kKeptCatalogsPrefix = "읽을 수 없는 catalogs.json을 보관했습니다: ";
inline constexpr const char* kKeptHistoryPrefix =
    "읽을 수 없는 사용량 기록을 보관하고 새로 기록합니다: ";
inline constexpr const char* kHistoryFailedPrefix = "사용량 기록을 저장하지 못했습니다: ";

// What became of one save. The answer is known once the writer has stored those preferences, or
// newer ones that include them, or has failed to.
class SaveTicket {
 public:
  // A save that never reaches the writer (safe mode): known at once, and not stored.
  static SaveTicket refused();

  SaveTicket();
  // True when the preferences are on disk, false when they are not and will not be; nothing
  // while the writer is still at it.
  std::optional<bool> stored() const;
  // Waits for the answer at most `seconds`. It blocks the calling thread: the worker waits on it,
  // the main thread never does.
  std::optional<bool> wait(double seconds) const;

 private:
  friend class StateWriter;
  struct Answer;
  // The first answer counts.
  void settle(bool stored) const;

  std::shared_ptr<Answer> answer_;
};

// What the writer does before its first save.
struct WriterStart {
  // The program's own temporary files older than this are a crashed run's left-overs.
  Date startedAt;
  // Files found unreadable at start, to be kept aside before anything replaces them.
  bool stateUnreadable = false;
  bool catalogsUnreadable = false;
  bool historyUnreadable = false;
};

// The engine's writer: a thread of its own that stores state.json and catalogs.json in the order
// they are handed over, so that no step on the main thread waits for the disk. Of several
// preferences waiting for it only the newest is written, and its result answers all their
// tickets; the same for catalogs. A state write that fails is reported before its tickets are
// answered, so that whoever waits on a ticket and then hops to the main thread finds the report
// handled there. Catalog writes fail in silence: the catalog is a cache. Usage samples are
// written in the order given (one that only updates the sample before it replaces it in the
// queue); the first failure is told as an event, the later ones are not: the history is a record
// for the eye, never for control.
class StateWriter {
 public:
  struct Reports {
    // Both are called on the writer's thread, and never once `finish` has given up.
    std::function<void(const std::string& description)> saveFailed;
    std::function<void(const std::string& message)> event;
  };

  StateWriter(FileSystem& fs, std::optional<std::string> folder, Reports reports);
  // Finishes (see `finish`) when the owner has not.
  ~StateWriter();
  StateWriter(const StateWriter&) = delete;
  StateWriter& operator=(const StateWriter&) = delete;

  // Removes left-over temporaries and keeps unreadable files aside. An unreadable file that
  // cannot be kept now is tried again before each write of it, and while it cannot be kept a
  // state write fails with the platform's description and a catalog write is skipped.
  void start(const WriterStart& start, Date now);
  SaveTicket saveState(Preferences preferences);
  void saveCatalogs(Catalogs catalogs);
  void recordSample(const UsageSample& sample);
  // Waits at most `seconds` until everything handed over so far is written or has failed.
  // Blocks the caller: for tests and benchmarks, never for the event loop.
  bool idle(double seconds);
  // Writes what is still waiting and ends the thread, waiting at most `seconds`. Past that, the
  // write in progress is left to end on its own (the file holds the old or the new content,
  // never a mixture), every ticket still open is answered false and nothing more is reported.
  // Later saves are refused.
  bool finish(double seconds);

  // Waits at most `seconds` until every writer of the process has written what was handed to it
  // (or failed), from any thread: for a program that must end at once without its main thread.
  static bool drainAll(double seconds);

  // What the writer shares with its thread (state_writer.cpp).
  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace perivane::engine
