#include <algorithm>
#include <set>

#include "engine/guard_model.hpp"

namespace perivane::engine {

std::vector<Job> GuardModel::rows(Provider provider) const {
  std::vector<Job> list;
  std::set<std::string> listed;
  if (auto it = jobs_.find(provider); it != jobs_.end()) {
    for (const Job& job : it->second) {
      // A scan may report two running tasks under one id; the first one gives the row.
      if (job.active && listed.insert(job.id).second) list.push_back(job);
    }
  }
  for (const auto& [id, record] : prefs_.pending) {
    if (record.job.effectiveProvider() != provider) continue;
    if (record.state == pending_state::resumed || record.state == pending_state::skipped) continue;
    if (!listed.insert(id).second) continue;
    Job job = record.job;
    job.id = id;
    list.push_back(std::move(job));
  }
  std::stable_sort(list.begin(), list.end(), [this](const Job& a, const Job& b) {
    return titleOrder_.less(a.title, b.title);
  });
  return list;
}

}  // namespace perivane::engine
