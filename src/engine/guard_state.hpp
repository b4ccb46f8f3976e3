#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/date.hpp"
#include "core/job.hpp"
#include "core/policy.hpp"
#include "core/preferences.hpp"
#include "core/provider.hpp"
#include "core/quota.hpp"
#include "core/state_file.hpp"
#include "core/usage_history.hpp"
#include "engine/pace.hpp"

namespace perivane::engine {

// Said in the event log, the tooltip and the status while another session's instance acts.
inline constexpr const char* kFollowerMessage =
    "다른 세션의 Perivane이 제어 중이라 이 창은 읽기 전용입니다";

// What the views of the engine (the panel, the tray item, `perivane --status`) read of it, and
// nothing that changes it. The engine implements it; every call is made on the main thread.
class GuardState {
 public:
  virtual ~GuardState() = default;

  virtual const Preferences& prefs() const = 0;
  virtual const std::map<Provider, std::vector<Job>>& jobs() const = 0;
  virtual const std::map<Provider, Quota>& quotas() const = 0;
  virtual const Catalogs& catalogs() const = 0;
  virtual bool busy() const = 0;
  virtual const std::map<Provider, std::string>& messages() const = 0;
  virtual const std::map<Provider, std::string>& catalogMessages() const = 0;
  virtual const std::map<Provider, Date>& checked() const = 0;
  virtual const std::vector<std::string>& events() const = 0;
  virtual bool safeMode() const = 0;
  // Another session's instance acts on the user's data; this one only shows.
  virtual bool follower() const = 0;
  virtual bool readOnly() const = 0;
  // The readings of the last kWeekSeconds, both applications, oldest first; each window long
  // over is one sample at its lowest (foldWindowsBefore).
  virtual const std::vector<UsageSample>& history() const = 0;

  virtual Date now() const = 0;
  virtual std::optional<double> readingAge(Provider provider) const = 0;
  virtual bool stale(Provider provider) const = 0;
  virtual double staleAfter() const = 0;
  virtual std::optional<Pace> pace(Provider provider) const = 0;

  // The task list of the panel.
  virtual std::vector<Job> rows(Provider provider) const = 0;
  // The accessibility permission as last read, and whether the last request for it failed.
  virtual bool trusted() const = 0;
  virtual bool permissionRefused() const = 0;
  // Throws the GuardError that the policy would meet if control were switched on.
  virtual void validate(const Policy& policy, Provider provider) const = 0;
};

}  // namespace perivane::engine
