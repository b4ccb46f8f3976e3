#include "app/diagnosis.hpp"

#include <gtest/gtest.h>

namespace perivane {
namespace {

TEST(DiagnosisFormatTest, PercentagesAreShortestRoundTripWithAFraction) {
  const std::pair<double, const char*> cases[] = {
      {75, "75.0"},  {33.5, "33.5"}, {0, "0.0"},
      {-1, "-1.0"},  {0.1, "0.1"},   {66.66666666666667, "66.66666666666667"},
      {100, "100.0"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(formatPercent(value), text);
}

TEST(DiagnosisFormatTest, OptionalDatesInUtc) {
  EXPECT_EQ(formatOptionalDate(Date::fromUnix(1'794'466'800)),
            "Optional(2026-11-12 07:00:00 +0000)");
  EXPECT_EQ(formatOptionalDate(Date::fromUnix(1'794'466'800.75)),
            "Optional(2026-11-12 07:00:00 +0000)");
  EXPECT_EQ(formatOptionalDate(std::nullopt), "nil");
}

TEST(DiagnosisFormatTest, Reports) {
  const Quota claude{25, std::nullopt, std::nullopt, std::nullopt, false};
  const Job idle{"claude:a",       "A",          std::nullopt, "idle",      false,
                 Provider::claude, std::nullopt, std::nullopt, std::nullopt};
  Job running = idle;
  running.active = true;
  EXPECT_EQ(claudeDiagnosisReport(claude, {idle, running, idle}),
            "Claude remaining=75.0 visibleSessions=3 running=1\n"
            "Read-only AX diagnosis: no navigation, clicks, stop, resume or model changes.\n");
  EXPECT_EQ(claudeDiagnosisReport(Quota{}, {}),
            "Claude remaining=-1.0 visibleSessions=0 running=0\n"
            "Read-only AX diagnosis: no navigation, clicks, stop, resume or model changes.\n");

  const Quota codex{20, 50, Date::fromUnix(1'794'466'800), std::nullopt, false};
  EXPECT_EQ(codexDiagnosisReport(codex,
                                 {{"gpt-6.1-sol", "GPT", {"low", "high"}}, {"plain", "Plain", {}}}),
            "Codex remaining=80.0 reset=Optional(2026-11-12 07:00:00 +0000) models=2\n"
            "gpt-6.1-sol [low,high]\nplain []\n"
            "Read-only: no stop/resume/model changes.\n");
  EXPECT_EQ(codexDiagnosisReport(Quota{}, {}),
            "Codex remaining=-1.0 reset=nil models=0\n\n"
            "Read-only: no stop/resume/model changes.\n");
}

}  // namespace
}  // namespace perivane
