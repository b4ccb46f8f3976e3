#pragma once

// The stand-ins an engine test needs: a main thread that runs the engine's steps only when the
// test pumps it, two scripted applications behind fake connections that record every call, and
// a file system that fails on request.

#include <gtest/gtest.h>
#include <unicode/smpdtfmt.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/file_system.hpp"
#include "core/guard_error.hpp"
#include "core/state_file.hpp"
#include "engine/guard_model.hpp"
#include "support/test_support.hpp"

namespace perivane::engine::testing {

// A clock time as Claude shows it, in the current time zone.
inline std::string clockTime(Date date) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString("h:mm a"), icu::Locale("en_US_POSIX"), status);
  icu::UnicodeString text;
  format.format(date.unixSeconds * 1000.0, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

using perivane::testing::TempDir;

class HandPumpedMainThread final : public MainThread {
 public:
  void post(std::function<void()> step) override {
    {
      std::lock_guard lock(mutex_);
      steps_.push_back(std::move(step));
    }
    arrived_.notify_all();
  }
  void startTimer(double seconds, std::function<void()> tick) override {
    interval = seconds;
    tick_ = std::move(tick);
  }

  // Runs the steps queued so far (not those they queue). Returns how many ran.
  std::size_t runQueued() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(mutex_);
      now.swap(steps_);
    }
    for (auto& step : now) runOne(step);
    return now.size();
  }

  // Runs steps as they arrive until `done` holds. False when it still does not hold after a
  // generous real-time limit: only a hung engine gets there.
  bool runUntil(const std::function<bool()>& done, double seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      runQueued();
      if (done()) return true;
      std::unique_lock lock(mutex_);
      if (!arrived_.wait_until(lock, deadline, [&] { return !steps_.empty(); })) return false;
    }
  }

  // Waits (without running anything) until a step is queued.
  bool waitForStep(double seconds = 20) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return !steps_.empty(); });
  }

  std::size_t queued() {
    std::lock_guard lock(mutex_);
    return steps_.size();
  }

  void fireTimer() {
    if (tick_) tick_();
  }

  double interval = 0;
  // The longest time one step held this thread, in seconds: on the wall clock, and in CPU time
  // of this thread (which leaves out time the machine gave to other work meanwhile).
  double longestStep = 0;
  double longestStepCpu = 0;
  std::size_t stepsRun = 0;

 private:
  static double threadCpu() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }
  void runOne(std::function<void()>& step) {
    const auto start = std::chrono::steady_clock::now();
    const double startCpu = threadCpu();
    step();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    longestStep = std::max(longestStep, took);
    longestStepCpu = std::max(longestStepCpu, threadCpu() - startCpu);
    ++stepsRun;
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> steps_;
  std::function<void()> tick_;
};

// A one-way signal between threads; the wait has a generous deadline.
class Latch {
 public:
  void set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }
  bool wait(double seconds = 20) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// One scripted application. Guarded by its own lock: the worker calls it, the test sets it up
// between cycles and reads what it recorded.
struct FakeApp {
  std::mutex mutex;
  Provider provider = Provider::codex;
  std::optional<Quota> quota = Quota{20.0, 5.0, Date::fromUnix(1'800'010'000), std::nullopt, false};
  std::optional<std::string> quotaError;
  std::optional<std::string> connectError;
  std::optional<std::string> scanError;
  std::vector<Job> tasks;
  std::map<std::string, std::string> stopErrors, resumeErrors, setModelErrors;
  std::set<std::string> stopGivesNothing;
  std::map<std::string, std::string> stopRenames;  // a stop that gives the task under another id
  bool setModelResult = true;
  bool throwNonStandard = false;  // every failure above is thrown as an int instead
  std::vector<std::string> calls;
  std::vector<std::optional<Date>> cachedResets;
  // Runs on the worker for every call, before the call acts; may block or throw.
  std::function<void(const std::string&)> hook;
  int opened = 0;
  int closed = 0;

  std::vector<std::string> callsOf(const std::string& prefix) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& call : calls) {
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
    }
    return out;
  }
  void setTasks(std::vector<Job> list) {
    std::lock_guard lock(mutex);
    tasks = std::move(list);
  }
  void setQuota(std::optional<double> used, std::optional<Date> reset) {
    std::lock_guard lock(mutex);
    quota = Quota{used, std::nullopt, reset, std::nullopt, false};
  }

  void record(const std::string& call) {
    std::function<void(const std::string&)> h;
    {
      std::lock_guard lock(mutex);
      calls.push_back(call);
      h = hook;
    }
    if (h) h(call);
  }
  [[noreturn]] void fail(const std::string& message) {
    if (throwNonStandard) throw 42;
    throw GuardError(message);
  }
};

class FakeConnection final : public TaskConnection {
 public:
  explicit FakeConnection(FakeApp& app) : app_(app) {}
  ~FakeConnection() override {
    std::lock_guard lock(app_.mutex);
    ++app_.closed;
  }

  std::vector<Job> scan() override {
    app_.record("scan");
    std::lock_guard lock(app_.mutex);
    if (app_.scanError) app_.fail(*app_.scanError);
    return app_.tasks;
  }
  std::optional<Job> stop(const Job& job) override {
    app_.record("stop:" + job.id);
    std::lock_guard lock(app_.mutex);
    if (auto it = app_.stopErrors.find(job.id); it != app_.stopErrors.end()) app_.fail(it->second);
    if (app_.stopGivesNothing.contains(job.id)) return std::nullopt;
    for (Job& task : app_.tasks) {
      if (task.id == job.id) task.active = false;
    }
    Job stopped = job;
    stopped.status = "interrupted";
    stopped.active = false;
    if (auto it = app_.stopRenames.find(job.id); it != app_.stopRenames.end())
      stopped.id = it->second;
    return stopped;
  }
  void resume(const Job& job) override {
    app_.record("resume:" + job.id);
    std::lock_guard lock(app_.mutex);
    if (auto it = app_.resumeErrors.find(job.id); it != app_.resumeErrors.end()) {
      app_.fail(it->second);
    }
    for (Job& task : app_.tasks) {
      if (task.id == job.id) {
        task.active = true;
        task.turnID = job.turnID.value_or("") + "+";
      }
    }
  }
  bool setModel(const Job& job, const ModelRule& rule) override {
    app_.record("setModel:" + job.id + ":" + rule.model + ":" + rule.effort);
    std::lock_guard lock(app_.mutex);
    if (auto it = app_.setModelErrors.find(job.id); it != app_.setModelErrors.end()) {
      app_.fail(it->second);
    }
    return app_.setModelResult;
  }

 private:
  FakeApp& app_;
};

class FakeConnectors final : public Connectors {
 public:
  FakeConnectors() { claude.provider = Provider::claude; }

  ProviderTurn open(Provider provider, std::optional<Date> cachedReset) override {
    FakeApp& app = provider == Provider::codex ? codex : claude;
    {
      std::lock_guard lock(app.mutex);
      app.cachedResets.push_back(cachedReset);
    }
    if (provider == Provider::codex) {
      Quota quota = readQuota(app);
      return {quota, connect(app)};
    }
    auto connection = connect(app);
    Quota quota = readQuota(app);
    return {quota, std::move(connection)};
  }

  std::vector<ModelChoice> catalog(Provider provider) override {
    std::lock_guard lock(mutex_);
    ++catalogLoads[provider];
    if (catalogError) throw GuardError(*catalogError);
    return catalogs[provider];
  }

  bool trusted() override { return isTrusted; }

  FakeApp codex;
  FakeApp claude;
  std::map<Provider, std::vector<ModelChoice>> catalogs{
      {Provider::codex,
       {{"gpt-6.1-sol", "Sol", {"low", "high"}}, {"gpt-6-luna", "Luna", {"high"}}}},
      {Provider::claude, {{"Opus", "Opus", {}}, {"Sonnet", "Sonnet", {}}}}};
  std::optional<std::string> catalogError;
  std::map<Provider, int> catalogLoads;
  bool isTrusted = true;

 private:
  static Quota readQuota(FakeApp& app) {
    app.record("quota");
    std::lock_guard lock(app.mutex);
    if (app.quotaError) app.fail(*app.quotaError);
    return *app.quota;
  }
  static std::unique_ptr<TaskConnection> connect(FakeApp& app) {
    app.record("connect");
    std::lock_guard lock(app.mutex);
    if (app.connectError) app.fail(*app.connectError);
    ++app.opened;
    return std::make_unique<FakeConnection>(app);
  }

  std::mutex mutex_;
};

// The real file system, except that chosen operations fail from a chosen call on, and that state
// writes can be held at their flush, as a slow disk holds them. The engine's writer calls it on
// its own thread while the test sets it up: everything it keeps is guarded by one lock.
class FaultyFileSystem final : public FileSystem {
 public:
  // The `after`+1-th state write from now, and every later one, fails at `operation`
  // ("createFolders", "write", "rename" or "permissions"; "keep" fails keeping an unreadable
  // file aside).
  void failStateWrites(std::string operation, int after = 0) {
    std::lock_guard lock(mutex_);
    failing_ = std::move(operation);
    allowed_ = after;
    once_ = false;
  }
  // Exactly one state write fails: the `after`+1-th from now.
  void failOneStateWrite(std::string operation, int after = 0) {
    std::lock_guard lock(mutex_);
    failing_ = std::move(operation);
    allowed_ = after;
    once_ = true;
  }
  void heal() {
    std::lock_guard lock(mutex_);
    failing_.clear();
  }

  // From now on every state write waits at its flush until release() (or a minute) has passed.
  void stallStateWrites() {
    std::lock_guard lock(mutex_);
    stalled_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      stalled_ = false;
    }
    changed_.notify_all();
  }
  // Waits until `count` state writes in all have been held at the stall.
  bool waitHeld(int count, double seconds = 20) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return held_ >= count; });
  }

  std::atomic<int> stateWrites{0};  // state files that reached the disk

  void createFolders(const std::string& path) override {
    maybeFail("createFolders");
    real().createFolders(path);
  }
  int createTemporary(const std::string& folder, const std::string& prefix,
                      std::string& path) override {
    {
      std::lock_guard lock(mutex_);
      writingState_ = prefix == kStateFileName;
    }
    return real().createTemporary(folder, prefix, path);
  }
  void writeAll(int fd, std::string_view bytes) override {
    if (writingState()) maybeFail("write");
    real().writeAll(fd, bytes);
  }
  void flush(int fd) override {
    holdIfStalled();
    real().flush(fd);
  }
  void close(int fd) override { real().close(fd); }
  void rename(const std::string& from, const std::string& to) override {
    if (writingState()) maybeFail("rename");
    real().rename(from, to);
    if (writingState()) ++stateWrites;
  }
  // Keeping an unreadable file aside fails at "keep".
  void renameNoReplace(const std::string& from, const std::string& to) override {
    maybeFail("keep");
    real().renameNoReplace(from, to);
  }
  void flushFolder(const std::string& folder) override { real().flushFolder(folder); }
  void setPermissions(const std::string& path, mode_t mode) override {
    if (writingState()) maybeFail("permissions");
    real().setPermissions(path, mode);
    if (writingState()) finishWrite();  // the last step of a state write
  }
  std::string followLinks(const std::string& path) override { return real().followLinks(path); }
  void setPermissionsIfRegular(const std::string& path, mode_t mode) override {
    real().setPermissionsIfRegular(path, mode);
  }
  void remove(const std::string& path) noexcept override { real().remove(path); }
  void removeStaleTemporaries(const std::string& folder, const std::string& prefix,
                              Date before) noexcept override {
    real().removeStaleTemporaries(folder, prefix, before);
  }
  FileRead readFile(const std::string& path, std::size_t limit) override {
    return real().readFile(path, limit);
  }

 private:
  static FileSystem& real() { return posixFileSystem(); }
  bool writingState() {
    std::lock_guard lock(mutex_);
    return writingState_;
  }
  void maybeFail(const std::string& operation) {
    std::lock_guard lock(mutex_);
    if (operation == "createFolders") writingState_ = true;  // folders come first in a save
    if (failing_.empty() || operation != failing_) return;
    if (allowed_ > 0) return;
    if (once_) failing_.clear();
    throw std::system_error(EIO, std::generic_category(), "테스트 디스크");
  }
  void finishWrite() {
    std::lock_guard lock(mutex_);
    if (!failing_.empty() && allowed_ > 0) --allowed_;
  }
  void holdIfStalled() {
    std::unique_lock lock(mutex_);
    if (!writingState_ || !stalled_) return;
    ++held_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !stalled_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string failing_;
  int allowed_ = 0;
  bool once_ = false;
  bool writingState_ = false;
  bool stalled_ = false;
  int held_ = 0;
};

inline Job task(std::string id, std::string title, bool active,
                std::optional<std::string> turn = "t1",
                std::optional<Provider> provider = Provider::codex) {
  Job job;
  job.id = std::move(id);
  job.title = std::move(title);
  job.turnID = std::move(turn);
  job.status = active ? "running" : "idle";
  job.active = active;
  job.provider = provider;
  return job;
}

// A started engine over a temporary data folder, a manual clock and the fakes above.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : folder(home.path() + "/Perivane") {}
  ~EngineTest() override { engine.reset(); }

  void start(bool safeMode = false) {
    GuardModelSetup setup;
    setup.safeMode = safeMode;
    setup.folder = folder;
    setup.fileSystem = &fs;
    setup.clock = &clock;
    setup.hopDeadline = 20;
    setup.saveDeadline = saveDeadline;
    setup.lock = lock;
    engine = std::make_unique<GuardModel>(main, apps, setup);
  }

  // Pumps the main thread until the engine is idle again: the cycle and any catalog load it
  // started have ended, and the writer has finished what it was given and reported back.
  void settle() {
    for (;;) {
      ASSERT_TRUE(main.runUntil([&] { return !engine->busy() && main.queued() == 0; }));
      ASSERT_TRUE(engine->flush(20));
      if (main.queued() == 0) return;
    }
  }

  void startSettled(bool safeMode = false) {
    start(safeMode);
    settle();
  }

  void refreshSettled() {
    engine->refresh();
    settle();
  }

  // Stores preferences as the state file a later start reads.
  void writeState(const Preferences& prefs) { writeStateFile(posixFileSystem(), folder, prefs); }
  // What is on disk once the writer has finished what it was given.
  Preferences savedState() {
    if (engine) {
      EXPECT_TRUE(engine->flush(20));
    }
    auto prefs = readStateFile(posixFileSystem(), folder, clock.now());
    EXPECT_TRUE(prefs.has_value());
    return prefs.value_or(Preferences{});
  }

  // A policy with control on for `provider`, switching off, stopping at 20 % left.
  static Preferences enabled(Provider provider, Preferences prefs = {}) {
    prefs[provider].enabled = true;
    prefs[provider].switchModels = false;
    return prefs;
  }

  std::string line(const std::string& message) {
    return ShortTimeFormat().format(clock.now()) + "  " + message;
  }

  TempDir home;
  std::string folder;
  HandPumpedMainThread main;
  ManualClock clock{Date::fromUnix(1'800'000'000)};
  FaultyFileSystem fs;
  FakeConnectors apps;
  double saveDeadline = 20;
  DataLock* lock = nullptr;  // none: the engine is the only instance
  std::unique_ptr<GuardModel> engine;
};

}  // namespace perivane::engine::testing
