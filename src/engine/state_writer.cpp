#include "engine/state_writer.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "core/guard_error.hpp"
#include "core/history_file.hpp"
#include "engine/guarded.hpp"

namespace perivane::engine {

struct SaveTicket::Answer {
  std::mutex mutex;
  std::condition_variable known;
  std::optional<bool> stored;
};

SaveTicket::SaveTicket() : answer_(std::make_shared<Answer>()) {}

SaveTicket SaveTicket::refused() {
  SaveTicket ticket;
  ticket.settle(false);
  return ticket;
}

std::optional<bool> SaveTicket::stored() const {
  std::lock_guard lock(answer_->mutex);
  return answer_->stored;
}

std::optional<bool> SaveTicket::wait(double seconds) const {
  std::unique_lock lock(answer_->mutex);
  answer_->known.wait_for(lock, std::chrono::duration<double>(seconds),
                          [&] { return answer_->stored.has_value(); });
  return answer_->stored;
}

void SaveTicket::settle(bool stored) const {
  {
    std::lock_guard lock(answer_->mutex);
    if (answer_->stored) return;
    answer_->stored = stored;
  }
  answer_->known.notify_all();
}

namespace {

// How long a writer that its owner did not finish waits for the disk when it is destroyed.
constexpr double kFinishDeadline = 10.0;

std::optional<std::string> failureOf(const std::function<void()>& step) {
  try {
    step();
    return std::nullopt;
  } catch (const std::exception& error) {
    return describe(error);
  } catch (...) {
    return std::string(kUnknownFailureMessage);
  }
}

}  // namespace

// Shared with the thread, so that a thread left behind by `finish` never touches a destroyed
// writer.
struct StateWriter::Core {
  Core(FileSystem& fs, std::optional<std::string> folder, Reports reports)
      : fs(fs), folder(std::move(folder)), reports(std::move(reports)) {}

  FileSystem& fs;
  const std::optional<std::string> folder;
  const Reports reports;

  std::mutex mutex;
  std::condition_variable wake;     // work arrived, or the owner is finishing
  std::condition_variable settled;  // the thread went idle, or ended
  struct Start {
    WriterStart plan;
    Date now;
  };
  std::optional<Start> start;
  std::optional<Preferences> state;
  std::vector<SaveTicket> stateTickets;
  std::optional<Catalogs> catalogs;
  std::vector<UsageSample> samples;
  std::vector<SaveTicket> inFlight;  // the tickets of the state write in progress
  bool writing = false;
  bool finishing = false;
  bool ended = false;
  bool abandoned = false;

  // The thread's own: files still to be kept aside, with the time for the kept name.
  std::optional<Date> keepState;
  std::optional<Date> keepCatalogs;
  std::optional<Date> keepHistory;
  std::unique_ptr<HistoryFile> history;
  bool historyFailed = false;

  bool hasWork() const { return start || state || catalogs || !samples.empty(); }

  // Reports while the owner still listens. Called with `mutex` held, so that `finish` cannot
  // give up in between.
  void report(const std::function<void(const std::string&)>& to, const std::string& text) {
    if (!abandoned && to) to(text);
  }

  // Keeps the unreadable file aside; the failure's description when it cannot be kept.
  std::optional<std::string> keepAside(const char* name, std::optional<Date>& keepAt,
                                       const char* prefix) {
    if (!keepAt || !folder) return std::nullopt;
    std::optional<std::string> kept;
    auto failure = failureOf([&] { kept = keepUnreadable(fs, *folder, name, *keepAt); });
    if (failure) return failure;
    keepAt.reset();
    if (kept) {
      std::lock_guard lock(mutex);
      report(reports.event, prefix + *kept);
    }
    return std::nullopt;
  }

  void prepare(const Start& begin) {
    if (!folder) return;
    fs.removeStaleTemporaries(*folder, kStateFileName, begin.plan.startedAt);
    fs.removeStaleTemporaries(*folder, kCatalogFileName, begin.plan.startedAt);
    if (begin.plan.stateUnreadable) keepState = begin.now;
    if (begin.plan.catalogsUnreadable) keepCatalogs = begin.now;
    if (begin.plan.historyUnreadable) keepHistory = begin.now;
    // Kept at once, so that the user hears of it at start; a failure here is reported by the
    // first save, which it fails.
    keepAside(kStateFileName, keepState, kKeptStatePrefix);
    keepAside(kCatalogFileName, keepCatalogs, kKeptCatalogsPrefix);
  }

  std::optional<std::string> writeState(const Preferences& preferences) {
    if (auto failure = keepAside(kStateFileName, keepState, kKeptStatePrefix)) return failure;
    return failureOf([&] { writeStateFile(fs, folder, preferences); });
  }

  void writeCatalogs(const Catalogs& list) {
    if (keepAside(kCatalogFileName, keepCatalogs, kKeptCatalogsPrefix)) return;
    failureOf([&] { writeCatalogFile(fs, folder, list); });
  }

  void writeSamples(const std::vector<UsageSample>& list) {
    if (!folder || historyFailed) return;
    auto failure = failureOf([&] {
      if (keepHistory) {
        // SQLite's journal beside it belongs to the file kept aside: left in place it would be
        // played back into the new one.
        for (const char* suffix : {"-journal"}) {
          keepUnreadable(fs, *folder, std::string(kHistoryFileName) + suffix, *keepHistory);
        }
      }
    });
    if (!failure) failure = keepAside(kHistoryFileName, keepHistory, kKeptHistoryPrefix);
    if (!failure) {
      failure = failureOf([&] {
        fs.createFolders(*folder);
        if (!history) history = std::make_unique<HistoryFile>(*folder);
        for (const UsageSample& sample : list) history->put(sample);
        history->close();
      });
    }
    if (!failure) return;
    if (history) history->close();
    historyFailed = true;
    std::lock_guard lock(mutex);
    report(reports.event, kHistoryFailedPrefix + *failure);
  }

  void run() {
    for (;;) {
      std::optional<Start> begin;
      std::optional<Preferences> preferences;
      std::optional<Catalogs> list;
      std::vector<UsageSample> readings;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return hasWork() || finishing; });
        if (!hasWork()) {
          ended = true;
          settled.notify_all();
          return;
        }
        begin = std::exchange(start, std::nullopt);
        preferences = std::exchange(state, std::nullopt);
        list = std::exchange(catalogs, std::nullopt);
        readings = std::exchange(samples, {});
        inFlight = std::exchange(stateTickets, {});
        writing = true;
      }
      if (begin) prepare(*begin);
      std::optional<std::string> failure;
      if (preferences) failure = writeState(*preferences);
      if (list) writeCatalogs(*list);
      if (!readings.empty()) writeSamples(readings);
      {
        std::lock_guard lock(mutex);
        if (failure) report(reports.saveFailed, *failure);
        for (const SaveTicket& ticket : inFlight) ticket.settle(!failure);
        inFlight.clear();
        writing = false;
        settled.notify_all();
      }
    }
  }
};

namespace {

// Every writer's core, for drainAll. A core outlives its writer while its thread is left to end.
std::mutex liveMutex;
std::vector<std::weak_ptr<StateWriter::Core>>& liveCores() {
  static std::vector<std::weak_ptr<StateWriter::Core>> cores;
  return cores;
}

}  // namespace

StateWriter::StateWriter(FileSystem& fs, std::optional<std::string> folder, Reports reports)
    : core_(std::make_shared<Core>(fs, std::move(folder), std::move(reports))),
      thread_([core = core_] { core->run(); }) {
  // Shown by debuggers and `top -H`; names are limited to 15 characters.
  ::pthread_setname_np(thread_.native_handle(), "perivane.writer");
  std::lock_guard lock(liveMutex);
  auto& cores = liveCores();
  std::erase_if(cores, [](const auto& core) { return core.expired(); });
  cores.push_back(core_);
}

bool StateWriter::drainAll(double seconds) {
  std::vector<std::shared_ptr<Core>> cores;
  {
    std::lock_guard lock(liveMutex);
    for (const auto& weak : liveCores()) {
      if (auto core = weak.lock()) cores.push_back(std::move(core));
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  bool drained = true;
  for (const auto& core : cores) {
    std::unique_lock lock(core->mutex);
    drained = core->settled.wait_until(lock, deadline, [&] {
      return core->ended || (!core->hasWork() && !core->writing);
    }) && drained;
  }
  return drained;
}

StateWriter::~StateWriter() {
  finish(kFinishDeadline);
}

void StateWriter::start(const WriterStart& start, Date now) {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->finishing) return;
    core_->start = Core::Start{start, now};
  }
  core_->wake.notify_one();
}

SaveTicket StateWriter::saveState(Preferences preferences) {
  SaveTicket ticket;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->finishing) return SaveTicket::refused();
    core_->state = std::move(preferences);
    core_->stateTickets.push_back(ticket);
  }
  core_->wake.notify_one();
  return ticket;
}

void StateWriter::saveCatalogs(Catalogs catalogs) {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->finishing) return;
    core_->catalogs = std::move(catalogs);
  }
  core_->wake.notify_one();
}

void StateWriter::recordSample(const UsageSample& sample) {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->finishing) return;
    auto& queued = core_->samples;
    if (!queued.empty() && queued.back().provider == sample.provider &&
        queued.back().from == sample.from) {
      queued.back() = sample;
    } else {
      queued.push_back(sample);
    }
  }
  core_->wake.notify_one();
}

bool StateWriter::idle(double seconds) {
  std::unique_lock lock(core_->mutex);
  return core_->settled.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
    return core_->ended || (!core_->hasWork() && !core_->writing);
  });
}

bool StateWriter::finish(double seconds) {
  if (!thread_.joinable()) return true;
  bool ended = false;
  {
    std::unique_lock lock(core_->mutex);
    core_->finishing = true;
    core_->wake.notify_one();
    ended = core_->settled.wait_for(lock, std::chrono::duration<double>(seconds),
                                    [&] { return core_->ended; });
    if (!ended) {
      core_->abandoned = true;
      for (const SaveTicket& ticket : core_->stateTickets) ticket.settle(false);
      for (const SaveTicket& ticket : core_->inFlight) ticket.settle(false);
    }
  }
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
  }
  return ended;
}

}  // namespace perivane::engine
