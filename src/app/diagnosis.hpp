#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "claude/accessibility.hpp"
#include "core/date.hpp"
#include "core/job.hpp"
#include "core/model_choice.hpp"
#include "core/quota.hpp"

namespace perivane {

// A percentage in its shortest round-trip decimal form, always with a fractional part: 75 as
// "75.0", 33.5 as "33.5".
std::string formatPercent(double value);
// "Optional(2026-11-12 07:00:00 +0000)" in UTC, or "nil".
std::string formatOptionalDate(const std::optional<Date>& date);

// The lines of each diagnosis, from what was read.
std::string claudeDiagnosisReport(const Quota& quota, const std::vector<Job>& jobs);
std::string codexDiagnosisReport(const Quota& quota, const std::vector<ModelChoice>& catalog);

// What the Codex diagnosis adds below "Codex CLI를 찾지 못했습니다": the places it looked, one
// per line, in the order they were tried.
std::string codexPlacesReport(const std::vector<std::string>& places);

// Read-only diagnoses: they read, print and end; they press, stop, resume or select nothing and
// write no file. On failure only the message goes to `err` (followed by the places looked at,
// when the Codex tool was found nowhere). Return the exit status.
int runClaudeDiagnosis(claude::Accessibility& accessibility, std::ostream& out, std::ostream& err);
int runCodexDiagnosis(std::ostream& out, std::ostream& err);

}  // namespace perivane
