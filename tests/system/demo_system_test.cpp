// The demo as the system test: the real `perivane` against the simulated applications, driven from
// outside by the demo program under a time bound, judged from the program's own state file and
// from what the simulated applications received, never from the demo's account of it. Then the
// demo's own promises: Ctrl+C at any moment leaves nothing behind, one demo at a time, and a
// machine that lacks Chromium or Xvfb is told so.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "claude/claude_desktop.hpp"
#include "codex/ipc.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/home/program_home.hpp"
#include "testkit/process/child.hpp"
#include "testkit/process/leftovers.hpp"
#include "testkit/process/run.hpp"

namespace perivane::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kDemo = PERIVANE_DEMO;
// Generous: a loaded machine with two cores; nothing here is a measurement.
constexpr auto kWholeRun = std::chrono::minutes(12);
constexpr auto kEnding = std::chrono::minutes(2);

// One demo run's surroundings: a user of its own (home, settings, data, cache, state and
// temporary folders, and the runtime folder where the demo's lock lives), watched for anything the
// demo leaves there, and a mark that every process it starts carries, to find whatever it might
// leave running.
class DemoRun {
 public:
  // The demo makes a sandbox of its own inside, marked with the usual variable; this run's mark
  // has a name of its own so that the demo's does not replace it.
  DemoRun()
      : user_(ProgramHome::Options{.mark = "PERIVANE_SYSTEM_TEST_RUN",
                                   .dataHome = std::nullopt,
                                   .codexHome = "home/.codex",
                                   .runtime = true}) {}
  Environment environment() const {
    Environment environment = user_.environment();
    environment["DISPLAY"] = kUnset;
    environment["XAUTHORITY"] = kUnset;
    return environment;
  }
  std::string lockFile() const { return user_ / "runtime/perivane-demo.lock"; }
  std::string records() const { return output_ / "records"; }
  std::string pictures() const { return output_ / "pictures"; }
  std::vector<pid_t> leftovers() const { return user_.processes(); }
  // Whatever is left in the user's folders: the sandbox is made in the temporary folder, and
  // nothing else may be written there at all.
  std::string leftFiles() const {
    std::string found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(user_.root())) {
      if (!entry.is_directory()) found += entry.path().string() + "\n";
    }
    return found;
  }
  ~DemoRun() { user_.endLeftovers(5s); }

 private:
  ProgramHome user_;
  TempDir output_;
};

json readJson(const std::string& path) {
  return json::parse(readFile(path), nullptr, false);
}

TEST(DemoSystemTest, EveryRunningTaskIsStoppedOnceAndOnlyTheTickedOnesAreResumedOnce) {
  DemoRun run;
  const ProcessResult result =
      runProcess({kDemo, "--headless", "--out", run.pictures(), "--records", run.records(),
                  "--deadline", "600", "--readings-after-resume", "1"},
                 run.environment(), kWholeRun);
  ASSERT_FALSE(result.timedOut) << result.out << result.err;
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  const std::string story = result.out + result.err;

  const json scenario = readJson(run.records() + "/scenario.json");
  const json state = readJson(run.records() + "/state.json");
  const json codexReceived = readJson(run.records() + "/codex-desktop-received.json");
  const json claudeRecords = readJson(run.records() + "/claude-window-records.json");
  ASSERT_TRUE(scenario.is_object() && state.is_object() && codexReceived.is_array() &&
              claudeRecords.is_array())
      << story;

  // What each simulated application received, per task.
  std::map<std::string, int> stops;
  std::map<std::string, std::vector<std::string>> prompts;
  for (const json& message : codexReceived) {
    const std::string method = message.value("method", "");
    const json params = message.value("params", json::object());
    const std::string id = params.value("conversationId", "");
    if (method == "thread-follower-interrupt-turn") ++stops[id];
    if (method == "thread-follower-start-turn") {
      prompts[id].push_back(params["turnStart"]["request"]["input"][0].value("text", ""));
    }
  }
  std::map<std::string, std::string> claudeIds;  // title → id
  for (const json& task : scenario["claude"]) claudeIds[task["title"]] = task["id"];
  for (const json& record : claudeRecords) {
    const std::string id = claudeIds[record.value("task", "")];
    if (record["event"] == "stop") ++stops[id];
    if (record["event"] == "send") prompts[id].push_back(record.value("text", ""));
  }

  int checked = 0;
  for (const char* app : {"codex", "claude"}) {
    const std::string prompt = std::string(app) == "codex"
                                   ? std::string(codex::kContinuationPrompt)
                                   : std::string(claude::ClaudeDesktop::continuationPrompt);
    for (const json& task : scenario[app]) {
      const std::string id = task["id"];
      SCOPED_TRACE(std::string(app) + " " + task["title"].get<std::string>());
      const bool running = task["running"];
      const bool resumed = running && task["ticked"] && !task["resumedByHand"];
      EXPECT_EQ(stops[id], running ? 1 : 0) << "interrupts received";
      EXPECT_EQ(prompts[id],
                resumed ? std::vector<std::string>{prompt} : std::vector<std::string>{})
          << "resumes received";
      const json pending = state["pending"].value(id, json());
      if (!running) {
        EXPECT_TRUE(pending.is_null()) << "an idle task is never recorded";
        continue;
      }
      ASSERT_TRUE(pending.is_object());
      EXPECT_EQ(pending["state"], !task["ticked"]         ? "waiting"
                                  : task["resumedByHand"] ? "skipped"
                                                          : "resumed");
      EXPECT_EQ(pending["selected"], task["ticked"]);
      EXPECT_TRUE(pending.contains("resumeAfter")) << "it waited for the 5-hour reset";
      ++checked;
    }
  }
  EXPECT_EQ(checked, 6) << story;

  // Nothing is left running, nothing of the sandbox is left on disk, the lock is gone.
  EXPECT_TRUE(run.leftovers().empty());
  const json summary = readJson(run.records() + "/summary.json");
  EXPECT_FALSE(std::filesystem::exists(summary.value("sandbox", "/")));
  EXPECT_EQ(summary.value("perivaneExitStatus", -2), 0) << "perivane ends cleanly on SIGTERM";
  EXPECT_EQ(run.leftFiles(), "");
  int pictures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(run.pictures())) {
    pictures += entry.path().extension() == ".png" && entry.file_size() > 1000;
  }
  EXPECT_EQ(pictures, 6) << story;
}

// Ctrl+C reaches the terminal's foreground job: the demo, started in a process group of its own
// as a shell starts a job, gets SIGINT as a group.
TEST(DemoSystemTest, CtrlCAtAnyMomentEndsEveryProcessAndLeavesNoFile) {
  const std::string moments[] = {
      "setting up a sandbox",           // while the X servers and buses come up
      "Codex desktop app (simulator)",  // the peers run, the program not yet
      "perivane reads the usage",       // the program runs its first cycle
  };
  for (const std::string& moment : moments) {
    SCOPED_TRACE(moment);
    DemoRun run;
    TempDir errors;
    Child demo({kDemo, "--headless", "--out", run.pictures()},
               lineOptions(run.environment(), errors / "stderr", true));
    std::string sandbox;
    std::string seen;
    for (;;) {
      const std::string line = demo.readLine(3min);
      seen += line + "\n";
      if (const auto at = line.find("sandbox /"); at != std::string::npos) {
        sandbox = line.substr(at + 8, line.find(' ', at + 8) - at - 8);
      }
      if (line.find(moment) != std::string::npos) break;
    }
    ::kill(-demo.pid(), SIGINT);
    const auto status = demo.wait(kEnding);
    ASSERT_TRUE(status.has_value()) << seen;
    try {
      for (;;) seen += demo.readLine(1s) + "\n";
    } catch (const std::exception&) {
      // All it wrote has been read.
    }
    EXPECT_EQ(*status, 130) << seen << demo.errors();
    EXPECT_TRUE(run.leftovers().empty()) << seen;
    if (!sandbox.empty()) {
      EXPECT_FALSE(std::filesystem::exists(sandbox)) << sandbox;
    }
    EXPECT_EQ(run.leftFiles(), "") << "the lock, the sandbox and whatever is in it are gone";
    EXPECT_FALSE(std::filesystem::exists(run.pictures())) << "no pictures before the end";
  }
}

TEST(DemoSystemTest, ASecondDemoSaysThatOneIsRunningAndLeaves) {
  DemoRun run;
  // The first demo's hold on the lock.
  const int held = ::open(run.lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_EQ(::write(held, "4242", 4), 4);
  const ProcessResult second =
      runProcess({kDemo, "--headless", "--out", run.pictures()}, run.environment(), 60s);
  ::close(held);
  EXPECT_EQ(second.exitCode, 3) << second.out << second.err;
  EXPECT_NE(second.err.find("another demo is already running (process 4242)"), std::string::npos)
      << second.err;
  EXPECT_TRUE(second.out.empty()) << "nothing was started: " << second.out;
  EXPECT_TRUE(run.leftovers().empty());
}

TEST(DemoSystemTest, AMachineWithoutChromiumOrXvfbIsToldWhatIsMissing) {
  // A folder of programs that holds the bus daemon but no X server.
  TempDir bin;
  std::filesystem::create_symlink("/usr/bin/dbus-daemon", bin / "dbus-daemon");
  const struct {
    std::map<std::string, std::string> change;
    std::string named;
  } cases[] = {
      {{{"PERIVANE_CHROMIUM", "/nonexistent/chromium"}}, "Chromium (/nonexistent/chromium"},
      {{{"PATH", bin.path()}}, "Xvfb (Debian package xvfb)"},
  };
  for (const auto& c : cases) {
    DemoRun run;
    auto environment = run.environment();
    for (const auto& [name, value] : c.change) environment[name] = value;
    const ProcessResult result =
        runProcess({kDemo, "--headless", "--out", run.pictures()}, environment, 60s);
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("scripts/setup installs them"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_FALSE(std::filesystem::exists(run.lockFile()));
  }
}

}  // namespace
}  // namespace perivane::testing
