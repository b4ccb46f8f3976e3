#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/date.hpp"
#include "core/provider.hpp"

namespace perivane::engine {

// Something the guard did that the user may want to hear about when the panel is not open. The
// engine hands these to its notice observers on the main thread, after the step that did it; the
// event log keeps its own lines as before.
struct Notice {
  enum class Kind {
    stopped,     // running tasks were stopped at the threshold in one cycle
    resumed,     // waiting tasks were resumed after the reset in one cycle
    uncertain,   // sending a resume (or a restart on a new tier) failed: the record is "uncertain"
    controlOff,  // a save failed while control was on, and turned it off
    nearStop,    // the share left came within a few points of the stop threshold in a window
  };

  Kind kind = Kind::stopped;
  Provider provider = Provider::codex;  // not used by controlOff
  std::vector<std::string> titles;      // the tasks, in the order they were handled
  std::optional<Date> reset;            // stopped, nearStop: the 5-hour reset
  std::optional<double> left;           // nearStop: the share left, in percent
  std::optional<Date> stopAt;           // nearStop: when the stop comes at the recent pace
  bool tierSwitch = false;              // uncertain: a restart on a new tier, not a resume
  std::string description;              // controlOff: the failure's description

  bool operator==(const Notice&) const = default;

  static Notice of(Kind kind, Provider provider, std::vector<std::string> titles = {}) {
    Notice notice;
    notice.kind = kind;
    notice.provider = provider;
    notice.titles = std::move(titles);
    return notice;
  }
};

}  // namespace perivane::engine
