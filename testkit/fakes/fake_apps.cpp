/*
 * Plays two applications whose answers, failures and call logs live in FakeApp. FakeConnectors
 * hands out connections that refer back to their FakeApp, and operations on it are logged through
 * record before they act, so failed calls appear in the log too. The FakeApp must outlive its
 * connections, since even their destructor updates it.
 */
#include "testkit/fakes/fake_apps.hpp"

#include "core/guard_error.hpp"

namespace perivane::engine::testing {

std::vector<std::string> FakeApp::callsOf(const std::string& prefix) {
  std::lock_guard lock(mutex);
  std::vector<std::string> out;
  for (const auto& call : calls) {
    // Matches only at the start: "stop:" finds "stop:a" but not "resume:a".
    if (call.rfind(prefix, 0) == 0) out.push_back(call);
  }
  return out;
}

void FakeApp::setTasks(std::vector<Job> list) {
  std::lock_guard lock(mutex);
  tasks = std::move(list);
}

void FakeApp::setQuota(std::optional<double> used, std::optional<Date> reset) {
  std::lock_guard lock(mutex);
  quota = Quota{used, std::nullopt, reset, std::nullopt, false};
}

void FakeApp::record(const std::string& call) {
  std::function<void(const std::string&)> h;
  {
    std::lock_guard lock(mutex);
    calls.push_back(call);
    // The hook is copied under the lock and run after it is released, so it may block or call
    // methods that take the same non-recursive mutex.
    h = hook;
  }
  if (h) h(call);
}

void FakeApp::fail(const std::string& message) {
  if (throwNonStandard) throw 42;
  throw GuardError(message);
}

FakeConnection::~FakeConnection() {
  std::lock_guard lock(app_.mutex);
  ++app_.closed;
}

std::vector<Job> FakeConnection::scan() {
  // record takes the mutex itself, so it has to finish before the lock below.
  app_.record("scan");
  std::lock_guard lock(app_.mutex);
  if (app_.scanError) app_.fail(*app_.scanError);
  return app_.tasks;
}

std::optional<Job> FakeConnection::stop(const Job& job) {
  app_.record("stop:" + job.id);
  std::lock_guard lock(app_.mutex);
  if (auto it = app_.stopErrors.find(job.id); it != app_.stopErrors.end()) app_.fail(it->second);
  // This case leaves the listed task active, unlike the normal path below.
  if (app_.stopGivesNothing.contains(job.id)) return std::nullopt;
  for (Job& task : app_.tasks) {
    if (task.id == job.id) task.active = false;
  }
  Job stopped = job;
  stopped.status = "interrupted";
  stopped.active = false;
  if (auto it = app_.stopRenames.find(job.id); it != app_.stopRenames.end()) {
    // Only the returned job gets the new id; the entry in tasks keeps the old one.
    stopped.id = it->second;
  }
  return stopped;
}

void FakeConnection::resume(const Job& job) {
  app_.record("resume:" + job.id);
  std::lock_guard lock(app_.mutex);
  if (auto it = app_.resumeErrors.find(job.id); it != app_.resumeErrors.end()) {
    app_.fail(it->second);
  }
  for (Job& task : app_.tasks) {
    if (task.id == job.id) {
      task.active = true;
      // The new turn id comes from the job passed in: "t1" becomes "t1+", and a job without a turn
      // gives "+".
      task.turnID = job.turnID.value_or("") + "+";
    }
  }
}

bool FakeConnection::setModel(const Job& job, const ModelRule& rule) {
  app_.record("setModel:" + job.id + ":" + rule.model + ":" + rule.effort);
  std::lock_guard lock(app_.mutex);
  if (auto it = app_.setModelErrors.find(job.id); it != app_.setModelErrors.end()) {
    app_.fail(it->second);
  }
  return app_.setModelResult;
}

ProviderTurn FakeConnectors::open(Provider provider, std::optional<Date> cachedReset) {
  FakeApp& app = provider == Provider::codex ? codex : claude;
  {
    std::lock_guard lock(app.mutex);
    app.cachedResets.push_back(cachedReset);
  }
  // The order differs by provider and shows in the log. For codex a failed quota means no
  // connection is opened; for the other, the connection already exists and is closed again as the
  // exception unwinds.
  if (provider == Provider::codex) {
    Quota quota = readQuota(app);
    return {quota, connect(app)};
  }
  auto connection = connect(app);
  Quota quota = readQuota(app);
  return {quota, std::move(connection)};
}

std::vector<ModelChoice> FakeConnectors::catalog(Provider provider) {
  std::lock_guard lock(mutex_);
  ++catalogLoads[provider];
  if (catalogError) throw GuardError(*catalogError);
  // A provider without an entry gets an empty list.
  return catalogs[provider];
}

Quota FakeConnectors::readQuota(FakeApp& app) {
  app.record("quota");
  std::lock_guard lock(app.mutex);
  if (app.quotaError) app.fail(*app.quotaError);
  // quota must hold a value here; to script a failure, set quotaError.
  return *app.quota;
}

std::unique_ptr<TaskConnection> FakeConnectors::connect(FakeApp& app) {
  app.record("connect");
  std::lock_guard lock(app.mutex);
  if (app.connectError) app.fail(*app.connectError);
  // Counted after the error check, so refused connections are not included.
  ++app.opened;
  return std::make_unique<FakeConnection>(app);
}

}  // namespace perivane::engine::testing
