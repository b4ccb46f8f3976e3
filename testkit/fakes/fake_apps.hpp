#pragma once

// Two scripted applications behind fake connections that record every call, as the engine's
// connectors.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/date.hpp"
#include "core/job.hpp"
#include "core/model_choice.hpp"
#include "core/model_rule.hpp"
#include "core/quota.hpp"
#include "core/task_connection.hpp"
#include "engine/connectors.hpp"

namespace perivane::engine::testing {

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

  std::vector<std::string> callsOf(const std::string& prefix);
  void setTasks(std::vector<Job> list);
  void setQuota(std::optional<double> used, std::optional<Date> reset);
  void record(const std::string& call);
  [[noreturn]] void fail(const std::string& message);
};

class FakeConnection final : public TaskConnection {
 public:
  explicit FakeConnection(FakeApp& app) : app_(app) {}
  ~FakeConnection() override;

  std::vector<Job> scan() override;
  std::optional<Job> stop(const Job& job) override;
  void resume(const Job& job) override;
  bool setModel(const Job& job, const ModelRule& rule) override;

 private:
  FakeApp& app_;
};

class FakeConnectors final : public Connectors {
 public:
  FakeConnectors() { claude.provider = Provider::claude; }

  ProviderTurn open(Provider provider, std::optional<Date> cachedReset) override;
  std::vector<ModelChoice> catalog(Provider provider) override;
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
  static Quota readQuota(FakeApp& app);
  static std::unique_ptr<TaskConnection> connect(FakeApp& app);

  std::mutex mutex_;
};

}  // namespace perivane::engine::testing
