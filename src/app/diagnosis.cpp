/*
 * Turns quota, job and model readings into plain-text reports and prints them for the command-line
 * diagnoses. Each run function wraps its reads and its formatting in one lambda and passes it to
 * the shared report template, which turns success or an exception into output and an exit status.
 * The builders work solely on the values they are given.
 */
#include "app/diagnosis.hpp"

#include <charconv>
#include <cmath>
#include <ctime>

#include "claude/claude_desktop.hpp"
#include "codex/app_server.hpp"
#include "codex/model_catalog.hpp"
#include "codex/usage.hpp"
#include "core/clock.hpp"
#include "core/guard_error.hpp"
#include "ui/texts.hpp"

namespace perivane {

// to_chars writes no terminating zero, so the string is cut at result.ptr. The set ".eni" finds a
// decimal point, an exponent, or the letters of "nan" and "inf"; without one, 20 becomes "20.0",
// while 1e+30 stays as it is.
std::string formatPercent(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

std::string formatOptionalDate(const std::optional<Date>& date) {
  if (!date) return "nil";
  // floor, not a bare cast, which would round times before 1970 towards zero: -0.5 must become
  // second -1.
  const std::time_t seconds = static_cast<std::time_t>(std::floor(date->unixSeconds));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return std::string("Optional(") + buffer + ")";
}

std::string claudeDiagnosisReport(const Quota& quota, const std::vector<Job>& jobs) {
  std::size_t running = 0;
  for (const Job& job : jobs) running += job.active ? 1 : 0;
  // An unknown remaining share is printed as "-1.0", which no real percentage can be mistaken for.
  return "Claude remaining=" + formatPercent(quota.remaining().value_or(-1.0)) +
         " visibleSessions=" + std::to_string(jobs.size()) + " running=" + std::to_string(running) +
         "\nRead-only AX diagnosis: no navigation, clicks, stop, resume or model changes.\n";
}

std::string codexDiagnosisReport(const Quota& quota, const std::vector<ModelChoice>& catalog) {
  std::string report = "Codex remaining=" + formatPercent(quota.remaining().value_or(-1.0)) +
                       " reset=" + formatOptionalDate(quota.reset) +
                       " models=" + std::to_string(catalog.size()) + "\n";
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    // The separator precedes every entry but the first, so the closing line's own "\n" ends the
    // last model. A model without efforts reads "id []".
    if (i > 0) report += "\n";
    report += catalog[i].id + " [";
    for (std::size_t j = 0; j < catalog[i].efforts.size(); ++j) {
      if (j > 0) report += ",";
      report += catalog[i].efforts[j];
    }
    report += "]";
  }
  report += "\nRead-only: no stop/resume/model changes.\n";
  return report;
}

std::string codexPlacesReport(const std::vector<std::string>& places) {
  std::string report = ui::text::kCodexPlacesHeading;
  report += "\n";
  for (const std::string& place : places) report += "  " + place + "\n";
  return report;
}

namespace {

// Nothing reaches standard output unless every read succeeded.
template <typename Read>
int report(std::ostream& out, std::ostream& err, Read read) {
  std::string text;
  try {
    text = read();
  } catch (const std::exception& error) {
    // Compared by content below, so the list of places depends on describe() giving exactly the
    // text of kCodexNotFound.
    const std::string message = describe(error);
    err << message << "\n";
    // Where the tool was looked for, so that the user can see why it was not found.
    if (message == codex::kCodexNotFound) err << codexPlacesReport(codex::codexSearchPlaces());
    err.flush();
    return 1;
  }
  out << text;
  out.flush();
  return 0;
}

}  // namespace

int runClaudeDiagnosis(claude::Accessibility& accessibility, std::ostream& out, std::ostream& err) {
  return report(out, err, [&] {
    // Built inside the lambda, so that an exception from the constructor is reported like one from
    // a read.
    claude::ClaudeDesktop desktop(accessibility, systemClock());
    const Quota quota = desktop.quota(std::nullopt);
    const std::vector<Job> jobs = desktop.scan();
    return claudeDiagnosisReport(quota, jobs);
  });
}

int runCodexDiagnosis(std::ostream& out, std::ostream& err) {
  return report(out, err, [] {
    const Quota quota = codex::readQuota();
    const std::vector<ModelChoice> catalog = codex::codexCatalog();
    return codexDiagnosisReport(quota, catalog);
  });
}

}  // namespace perivane
