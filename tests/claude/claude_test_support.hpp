#pragma once

// Helpers shared by the Claude tests: hand-built snapshot nodes, a time zone set for the whole
// test process for one scope, and local calendar dates in that zone.

#include <time.h>
#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "claude/ax_node.hpp"
#include "claude_window.hpp"
#include "core/date.hpp"

namespace perivane::claude::testing {

inline AXNode node(std::string role, std::string label, std::vector<AXNode> children = {},
                   std::string details = {}) {
  AXNode out;
  out.role = std::move(role);
  out.label = std::move(label);
  out.children = std::move(children);
  out.details = std::move(details);
  return out;
}

// The self-test trees: a sidebar with two tasks and "New", the title control, and a Stop button.
inline AXNode sidebarWithTwoTasks() {
  return node("AXGroup", "Sidebar",
              {node("AXButton", "작업 A"), node("AXPopUpButton", "More options for 작업 A"),
               node("AXButton", "작업 B"), node("AXPopUpButton", "More options for 작업 B"),
               node("AXButton", "New")});
}
inline AXNode titleControl() {
  return node("AXButton", "작업 A", {}, "작업 A, rename session");
}
inline AXNode stopButton() {
  return node("AXButton", "Stop");
}
inline AXNode treeT1() {
  return node("AXGroup", "Code", {sidebarWithTwoTasks(), titleControl(), stopButton()});
}
inline AXNode treeT2() {
  return node("AXGroup", "Code", {sidebarWithTwoTasks(), titleControl()});
}
inline AXNode treeT3() {
  return node("AXGroup", "Code", {node("AXGroup", "Sidebar"), titleControl(), stopButton()});
}

// Sets TZ and ICU's default zone for the process while it lives.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* name) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", name, 1);
    ::tzset();
    previous_.reset(icu::TimeZone::createDefault());
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(name));
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
    icu::TimeZone::adoptDefault(previous_.release());
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
  std::unique_ptr<icu::TimeZone> previous_;
};

// A wall-clock time in the default zone (the first one when it occurs twice).
inline Date localDate(int year, int month, int day, int hour, int minute, int second = 0) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
  if (U_FAILURE(status)) throw std::runtime_error("no calendar");
  calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  calendar->clear();
  calendar->set(year, month - 1, day, hour, minute, second);
  const UDate at = calendar->getTime(status);
  if (U_FAILURE(status)) throw std::runtime_error("no such local time");
  return Date::fromUnix(at / 1000.0);
}

// A fixed tree of exactly `count` nodes: the root and groups of at most 500 leaves.
inline claude_window::ViewNode treeOfSize(int count) {
  claude_window::ViewNode root{.key = "root", .role = "AXApplication", .title = "Claude"};
  int remaining = count - 1;
  for (int group = 0; remaining > 0; ++group) {
    claude_window::ViewNode chunk{.key = "g" + std::to_string(group), .role = "AXGroup"};
    --remaining;
    for (int i = 0; i < 499 && remaining > 0; ++i, --remaining) {
      chunk.children.push_back(
          {.key = chunk.key + "/" + std::to_string(i), .role = "AXStaticText", .value = "x"});
    }
    root.children.push_back(std::move(chunk));
  }
  return root;
}

}  // namespace perivane::claude::testing
