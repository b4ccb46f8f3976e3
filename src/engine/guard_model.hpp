#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/data_lock.hpp"
#include "core/file_system.hpp"
#include "core/home.hpp"
#include "core/job.hpp"
#include "core/preferences.hpp"
#include "core/quota.hpp"
#include "core/state_file.hpp"
#include "core/usage_history.hpp"
#include "engine/action_gate.hpp"
#include "engine/connectors.hpp"
#include "engine/guard_state.hpp"
#include "engine/guarded.hpp"
#include "engine/hops.hpp"
#include "engine/main_thread.hpp"
#include "engine/notice.hpp"
#include "engine/pace.hpp"
#include "engine/short_time.hpp"
#include "engine/state_writer.hpp"
#include "engine/text_compare.hpp"
#include "engine/worker.hpp"

namespace perivane::engine {

inline constexpr const char* kLimitReachedMessage = "5시간 중지 기준 도달 · 갱신 대기";
inline constexpr const char* kLimitCheckedMessage = "5시간 한도 확인됨 · 주간 한도는 제어에서 제외";
inline constexpr const char* kCommitFailedMessage =
    "작업 상태를 저장하지 못해 자동 제어를 중단했습니다";
inline constexpr const char* kSaveFailedPrefix = "설정 저장 실패: ";
inline constexpr const char* kUntrustedMessage =
    "Claude 제어에는 Perivane 손쉬운 사용 권한이 필요합니다";
inline constexpr const char* kNoCatalogMessage = "먼저 실제 모델 목록을 불러와주세요";
inline constexpr const char* kUnknownModelPrefix = "현재 선택 불가능한 모델: ";
inline constexpr const char* kUnknownEffortPrefix = "지원하지 않는 추론 강도: ";
inline constexpr const char* kBadQuotaMessage = "사용량 값이 올바르지 않습니다";
inline constexpr const char* kSaveTimeoutMessage =
    "상태 파일 저장이 제한 시간 안에 끝나지 않았습니다";
inline constexpr const char* kStaleReadingMessage =
    "사용량 값이 오래되어 제어하지 않았습니다 · 다음 갱신에서 다시 읽습니다";
inline constexpr const char* kTakenOverMessage =
    "다른 세션의 Perivane이 끝나 이 세션에서 제어를 이어받았습니다";
inline constexpr const char* kNoLockPrefix =
    "데이터 폴더를 잠그지 못해 단독 실행을 보장할 수 없습니다: ";
inline constexpr std::size_t kEventLimit = 25;
inline constexpr double kRefreshInterval = 30.0;
// How far a sample that only grows longer may run ahead of its copy on disk, in seconds.
inline constexpr double kHistoryWriteEvery = 300.0;
// How long the engine, when it is destroyed, waits for the last changes to reach the disk.
inline constexpr double kFlushDeadline = 10.0;

// What the application decides before the engine starts; tests put their own folder, file
// system and clock here.
struct GuardModelSetup {
  bool safeMode = false;
  std::optional<std::string> folder = dataFolder();
  FileSystem* fileSystem = &posixFileSystem();
  Clock* clock = &systemClock();
  // How long the worker waits for the main thread to take one step before it gives the cycle up.
  double hopDeadline = 60.0;
  // How long the worker waits for the writer to store a record before it acts on a task; a disk
  // that takes longer counts as a failed save.
  double saveDeadline = 60.0;
  // The refresh timer's period (test builds of the program shorten it); a reading older than two
  // periods is stale.
  double refreshInterval = kRefreshInterval;
  // The right to act on the data folder, taken before the state is read. Without one the engine
  // acts as the only instance (tests, benchmarks). Safe mode never takes it: it writes nothing.
  DataLock* lock = nullptr;
};

// The engine: holds the preferences and everything read from the two applications, refreshes
// them every 30 seconds on its worker and runs the control cycle from each reading. Every
// property is read and written on the main thread only; the worker changes them only through
// synchronous hops, the writer (which stores the files) only through steps it posts, and `busy`
// keeps refreshes and catalog loads from overlapping.
class GuardModel : public GuardState {
 public:
  using Observer = std::function<void()>;
  using NoticeObserver = std::function<void(const Notice&)>;

  GuardModel(MainThread& main, Connectors& connectors, GuardModelSetup setup = {});
  // As windDown(), then joins the worker however long the connector call in progress takes (up
  // to its own deadline).
  ~GuardModel();
  GuardModel(const GuardModel&) = delete;
  GuardModel& operator=(const GuardModel&) = delete;

  // Observable properties.
  const Preferences& prefs() const { return prefs_; }
  const std::map<Provider, std::vector<Job>>& jobs() const { return jobs_; }
  const std::map<Provider, Quota>& quotas() const { return quotas_; }
  const Catalogs& catalogs() const { return catalogs_; }
  bool busy() const { return busy_; }
  const std::map<Provider, std::string>& messages() const { return messages_; }
  const std::map<Provider, std::string>& catalogMessages() const { return catalogMessages_; }
  const std::map<Provider, Date>& checked() const { return checked_; }
  const std::vector<std::string>& events() const { return events_; }
  // Every successful reading of the last kWeekSeconds, both applications, oldest first; each
  // window long over is one sample at its lowest (foldWindowsBefore).
  const std::vector<UsageSample>& history() const { return history_; }

  // Called after any observable property has changed.
  int observe(Observer observer);
  void unobserve(int id);
  // Called on the main thread with what the guard did (see Notice), after the step that did it.
  int observeNotices(NoticeObserver observer);
  void unobserveNotices(int id);

  // The present moment on the engine's clock, for what is drawn from its state.
  Date now() const { return clock_.now(); }
  // Seconds since the application's current reading was taken (on a clock that neither jumps
  // nor stops while the machine sleeps); nothing before the first reading.
  std::optional<double> readingAge(Provider provider) const;
  // Whether the application's current reading is older than two refresh periods. Such a
  // reading is shown as it is, and never acted on.
  bool stale(Provider provider) const;
  double staleAfter() const { return staleAfter_; }
  // When the stop threshold will be reached at the pace of the last hour's readings, while the
  // application has a reading that is not stale.
  std::optional<Pace> pace(Provider provider) const;

  bool safeMode() const { return safeMode_; }
  // Another process of the same user acts on the data folder: this engine reads and shows, and
  // follows that process's state file, until the lock frees and it takes over.
  bool follower() const { return follower_; }
  // Nothing is acted on and nothing written: safe mode, or a follower.
  bool readOnly() const { return safeMode_ || follower_; }
  const std::optional<std::string>& folder() const { return folder_; }
  // Called when a refresh ends and after `edit` and `enable`.
  void setStatusChanged(std::function<void()> callback) { statusChanged_ = std::move(callback); }

  void refresh();
  // A refresh now, or, while a cycle or catalog load runs, right after it ends (the machine woke
  // from sleep: the window may have reset meanwhile).
  void refreshSoon();
  void log(const std::string& message);

  // Settings operations.
  //
  // save() hands a copy of the preferences to the writer and returns at once, so that no
  // operation of the panel waits for the disk. Its ticket tells later whether they are stored:
  // the control cycle waits on it (on the worker) before it acts on a task. A failed write is
  // reported back on the main thread, where it turns control off for both applications and logs
  // the failure, as a failed save always has. In safe mode the ticket is refused at once.
  SaveTicket save();
  void edit(Provider provider, const std::function<void(Policy&)>& change);
  void enable(Provider provider, bool on);
  void validate(const Policy& policy, Provider provider) const;
  void select(const Job& job, bool value);
  void forget(const std::string& id);
  // Turns desktop notifications on or off, and saves.
  void setNotifications(bool on);
  void loadCatalog(Provider provider);
  // Waits at most `seconds` until every save handed to the writer so far has been written or has
  // failed. Blocks the caller: for tests and benchmarks, never for the event loop.
  bool flush(double seconds);

  // The program is ending: no interrupt, resume or model change goes out from now on, a record
  // stored "attempting" for an action that was not sent is put back as it was (and saved), and
  // the hops the worker waits for are cancelled. Main thread; more calls do nothing.
  void quit();
  // quit(), then writes what is still waiting for the disk (at most kFlushDeadline), drops queued
  // work and waits at most `workerSeconds` for the worker. False when the worker is still inside
  // a connector call: the engine must then not be destroyed, and the program ends without it.
  bool windDown(double workerSeconds);

  // The task list of the panel: running tasks and unfinished pending records, one per id.
  std::vector<Job> rows(Provider provider) const;

  // The accessibility permission as last read, answered at once for drawing.
  bool trusted() const;
  // Asks for the accessibility permission on the worker, then notifies the observers.
  void requestPermission();
  // Whether the last request ended without the permission.
  bool permissionRefused() const { return permissionRefused_; }

 private:
  struct ReadyRecord {
    std::string key;
    PendingJob record;
  };

  void changed();
  void setBusy(bool value);
  void setMessage(Provider provider, std::string text);
  void invokeStatusChanged();
  // A save the writer could not complete, on the main thread.
  void saveFailed(const std::string& description);
  // Runs a step on the main thread later, unless the engine is gone by then.
  void postToMain(std::function<void()> step);
  // Hands a notice to the notice observers on the main thread, later. Any thread.
  void announce(Notice notice);
  // The end of a cycle or catalog load, on the main thread.
  void idle();
  // Reads state.json and catalogs.json as they are on disk now.
  void loadFiles(Date now, Loaded<Preferences>& state, Loaded<Catalogs>& catalogs);
  // Takes the data folder over once its lock has freed: reads the files afresh, as at a start.
  bool takeOver();
  // Shows the owner's state file as it is now.
  void followOwner();
  // Closes the action gate and puts back the record of an action it kept from going out.
  void closeGate(bool notify);

  // Worker side.
  void cycle(std::optional<Date> cachedClaudeReset);
  void turn(Provider provider, std::optional<Date> cachedReset);
  void fetchCatalog(Provider provider);
  // Keeps the reading in the history (and hands it to the writer); on the main thread.
  void rememberReading(Provider provider, const Quota& quota);
  // Marks the application's newest sample with what the control cycle did at it.
  void markReading(Provider provider, bool stopped, bool resumed);
  // The one warning of a window when the share left first comes near the stop threshold.
  void warnNearStop(Provider provider, const Quota& quota, const Policy& policy);
  // Shows a failure of this application's turn as its status line and logs it.
  void report(Provider provider, const std::string& description);
  // The parts of validate(): the policy's own rules and the permission; the rules' models and
  // efforts against the catalog.
  void checkPolicy(const Policy& policy, Provider provider) const;
  void checkCatalog(const Policy& policy, Provider provider) const;
  // `tiers` false: the rules do not fit the catalog, so no model is set and no tier switched.
  // `readAt` is when the reading was taken (Clock::uptime).
  void control(Provider provider, const Quota& quota, const std::vector<Job>& fresh,
               const Policy& policy, TaskConnection& connection, bool tiers, double readAt);
  void stopPhase(Provider provider, const Quota& quota, const std::vector<Job>& fresh,
                 TaskConnection& connection, double readAt);
  void resumePhase(Provider provider, const std::vector<Job>& fresh,
                   const std::optional<ModelRule>& rule, TaskConnection& connection, double readAt);
  void tierPhase(Provider provider, const std::vector<Job>& fresh, const ModelRule& rule,
                 TaskConnection& connection, double readAt);
  // Asked before every action on a task: control is on, and the reading the action rests on is
  // not stale (the first stale answer of a turn is logged).
  bool authorized(Provider provider, double readAt);
  // Sends one action on a task through the gate: HopCancelled once the program is ending.
  template <class Call>
  auto send(Call&& call) -> decltype(call()) {
    if (!gate_.enter()) throw HopCancelled{};
    return guarded(std::forward<Call>(call));
  }
  // True once the change is on disk; waits for the writer on the worker.
  bool commit(const std::function<void(Preferences&)>& change,
              const std::optional<std::string>& event = std::nullopt);
  bool durable(const SaveTicket& ticket);
  // Sets the state of the record under `key`, if it is still there.
  bool commitState(const std::string& key, const char* state,
                   const std::optional<std::string>& event = std::nullopt);
  // After a failed save of "attempting", before anything was sent: the record under `key` waits
  // again, so that it is handled once control is back on.
  void waitAgain(const std::string& key);
  // The record under `key` as it stands now, before a stop replaces it.
  std::optional<PendingJob> recordOf(const std::string& key);
  // After a failed save of a stop's record, before anything was sent: the record under `key` is
  // again what it was (handed to the writer, not waited for).
  void putBack(const std::string& key, const std::optional<PendingJob>& previous);
  // After a stop that stopped nothing: the record under `key` is again what it was, on disk too.
  bool restore(const std::string& key, const std::optional<PendingJob>& previous);

  MainThread& main_;
  Connectors& connectors_;
  const bool safeMode_;
  DataLock* const lock_;
  bool follower_ = false;
  const std::optional<std::string> folder_;
  FileSystem& fileSystem_;
  Clock& clock_;
  const double saveDeadline_;
  const double staleAfter_;
  ShortTimeFormat timeFormat_;
  TitleOrder titleOrder_;

  Preferences prefs_;
  std::map<Provider, std::vector<Job>> jobs_;
  std::map<Provider, Quota> quotas_;
  Catalogs catalogs_;
  bool busy_ = false;
  std::map<Provider, std::string> messages_;
  std::map<Provider, std::string> catalogMessages_;
  std::map<Provider, Date> checked_;
  std::vector<std::string> events_;
  // When each application's current reading was taken, and the last hour of its readings.
  std::map<Provider, double> readAt_;
  std::map<Provider, std::vector<UsageReading>> usage_;
  bool refreshWhenIdle_ = false;
  bool permissionRefused_ = false;
  // Worker side: a stale reading was already logged in this turn; what the turn's control did.
  bool staleLogged_ = false;
  bool turnStopped_ = false;
  bool turnResumed_ = false;
  std::vector<UsageSample> history_;
  // Per application, the sample last handed to the writer: where it starts and how far it went.
  std::map<Provider, std::pair<Date, Date>> historyWritten_;
  // The window each application was last warned in (its reset; none when it had none).
  std::map<Provider, std::optional<Date>> warnedIn_;
  // The newest event's message and how often it came in a row.
  std::string lastEvent_;
  int lastEventCount_ = 0;

  std::map<int, Observer> observers_;
  std::map<int, NoticeObserver> noticeObservers_;
  int nextObserver_ = 0;
  std::function<void()> statusChanged_;
  // Read and written on the main thread only: false once the engine is being destroyed, so that
  // steps and timer ticks that arrive later do nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  StateWriter writer_;
  ActionGate gate_;
  Hops hops_;
  Worker worker_;
};

// The on-tier tests of the tier phase.
bool onTier(Provider provider, const Job& task, const ModelRule& rule);

}  // namespace perivane::engine
