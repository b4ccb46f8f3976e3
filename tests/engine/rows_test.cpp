#include <gtest/gtest.h>

#include "engine_support.hpp"

namespace perivane::engine::testing {
namespace {

class RowsTest : public EngineTest {
 protected:
  std::vector<std::string> titles(Provider provider) {
    std::vector<std::string> out;
    for (const Job& job : engine->rows(provider)) out.push_back(job.title);
    return out;
  }
};

TEST_F(RowsTest, RunningTasksAndUnfinishedRecordsGiveOneRowPerIdInFileBrowserOrder) {
  Preferences prefs;
  auto record = [](Job job, const char* state) {
    return PendingJob{job, true, std::nullopt, state};
  };
  prefs.pending["run"] = record(task("run", "stored title", false), "waiting");
  prefs.pending["gone"] = record(task("gone", "task 10", false), "waiting");
  prefs.pending["unc"] = record(task("unc", "Task 3", false), "uncertain");
  prefs.pending["att"] = record(task("att", "task 2", false), "attempting");
  prefs.pending["res"] = record(task("res", "Resumed", false), "resumed");
  prefs.pending["skp"] = record(task("skp", "Skipped", false), "skipped");
  prefs.pending["noprov"] =
      record(task("noprov", "No provider", false, "t", std::nullopt), "waiting");
  writeState(prefs);
  apps.codex.setTasks({task("run", "TASK 1", true), task("idle", "Idle", false),
                       task("dup", "dup first", true), task("dup", "dup second", true)});
  apps.claude.setTasks({task("k", "Claude", true, "a", Provider::claude)});
  startSettled();

  EXPECT_EQ(titles(Provider::codex), (std::vector<std::string>{"dup first", "No provider", "TASK 1",
                                                               "task 2", "Task 3", "task 10"}));
  EXPECT_EQ(titles(Provider::claude), std::vector<std::string>{"Claude"});
  EXPECT_EQ(engine->rows(Provider::codex).at(2).status, "running");  // the live task wins
}

}  // namespace
}  // namespace perivane::engine::testing
