/*
 * Steers a page through a control file and learns from a log what it did. add() numbers a command,
 * appends it to the list and rewrites the file; records() scans the log from its start at each
 * call, and applied() looks there for the number that add() returned. claudeUsageLine() stands
 * apart and only formats text.
 */
#include "testkit/peers/standin_control.hpp"

#include <time.h>

#include <cstdio>
#include <fstream>

#include "testkit/base/files.hpp"

namespace perivane::testing {

std::string claudeUsageLine(double used, std::time_t reset, std::time_t now) {
  std::tm local{};
  std::tm today{};
  localtime_r(&reset, &local);
  localtime_r(&now, &today);
  // The day of the year alone would also match the same day in another year.
  const bool sameDay = local.tm_year == today.tm_year && local.tm_yday == today.tm_yday;
  char clock[32];
  std::strftime(clock, sizeof clock, "%I:%M %p", &local);
  std::string shown = clock;
  if (shown[0] == '0') shown.erase(0, 1);
  if (!sameDay) {
    char date[32];
    std::strftime(date, sizeof date, "%b %d, ", &local);
    std::string day = date;
    // After a three-letter month and a space, index 4 is the first digit of the day: "Dec 06, "
    // becomes "Dec 6, ".
    if (day[4] == '0') day.erase(4, 1);
    shown = day + shown;
  }
  char percent[32];
  std::snprintf(percent, sizeof percent, "%g", used);
  return std::string("Usage: ") + percent + "% of 5-hour limit, Resets at " + shown;
}

StandinControl::StandinControl(const std::string& folder)
    : control_(folder + "/standin-control.json"),
      log_(folder + "/standin.log"),
      controlEnv_("PERIVANE_STANDIN_CONTROL", control_.c_str()),
      logEnv_("PERIVANE_STANDIN_LOG", log_.c_str()) {
  // Leaves a file with an empty command list, so there is one to read before the first command.
  write();
}

std::vector<nlohmann::json> StandinControl::records() const {
  static const std::string marker = "\"perivane-standin ";
  static const std::string end = "\", source: ";
  std::vector<nlohmann::json> result;
  std::ifstream in(log_, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(marker);
    if (at == std::string::npos) continue;
    // Searched from the end of the line, so the same characters inside the record do not cut it
    // short.
    const auto stop = line.rfind(end);
    if (stop == std::string::npos || stop < at) continue;
    const std::string text = line.substr(at + marker.size(), stop - at - marker.size());
    // Text that is not JSON gives a discarded value instead of an exception, and is_object() then
    // drops it.
    nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
    if (record.is_object()) result.push_back(std::move(record));
  }
  return result;
}

std::vector<nlohmann::json> StandinControl::records(const std::string& event) const {
  std::vector<nlohmann::json> result;
  for (auto& record : records()) {
    if (record.value("event", "") == event) result.push_back(record);
  }
  return result;
}

bool StandinControl::applied(int number) const {
  for (const auto& record : records("applied")) {
    // A higher number counts too: once 3 is reported, applied(2) is true. A record without a
    // number reads as 0, below the first command's 1.
    if (record.value("seq", 0) >= number) return true;
  }
  return false;
}

int StandinControl::add(nlohmann::json command) {
  command["seq"] = ++count_;
  commands_.push_back(std::move(command));
  write();
  return count_;
}

void StandinControl::write() {
  // The whole list is written again, so a reader that missed a change still finds the earlier
  // commands.
  replaceFile(control_, nlohmann::json{{"commands", commands_}}.dump());
}

}  // namespace perivane::testing
