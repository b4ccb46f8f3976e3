#include "demo_run.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "claude/claude_desktop.hpp"
#include "codex/ipc.hpp"
#include "conductor.hpp"
#include "panel_camera.hpp"
#include "panel_hand.hpp"
#include "scenario.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/process/run.hpp"
#include "testkit/world/system_world.hpp"

namespace perivane::demo {

namespace {

using nlohmann::json;
using testing::SystemWorld;
using SteadyClock = std::chrono::steady_clock;

struct Interrupted {};

double unixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string clockTime(double unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(std::llround(unixSeconds));
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

std::string percent(double value) {
  char text[16];
  std::snprintf(text, sizeof text, "%g%%", value);
  return text;
}

std::string quoted(const std::string& title) {
  return "\u201c" + title + "\u201d";
}

// One narrated line: the time since the demo started, then the text.
class Narrator {
 public:
  explicit Narrator(std::ostream& out) : out_(out) {}
  void operator()(const std::string& text) {
    const long seconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - start_).count());
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%3ld:%02ld  ", seconds / 60, seconds % 60);
    const std::string line = stamp + text;
    out_ << line << std::endl;
    lines_.push_back(line);
  }
  // A line without a time: a header or a continuation.
  void plain(const std::string& text) {
    out_ << text << std::endl;
    lines_.push_back(text);
  }
  double elapsed() const {
    return std::chrono::duration<double>(SteadyClock::now() - start_).count();
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::ostream& out_;
  SteadyClock::time_point start_ = SteadyClock::now();
  std::vector<std::string> lines_;
};

const json kCodexModels = json::array(
    {{{"model", "gpt-6.1-sol"},
      {"displayName", "Sol"},
      {"supportedReasoningEfforts", {{{"reasoningEffort", "high"}}, {{"reasoningEffort", "low"}}}}},
     {{"model", "gpt-6-luna"},
      {"displayName", "Luna"},
      {"supportedReasoningEfforts", {{{"reasoningEffort", "high"}}}}}});

std::string lastLines(const std::string& text, std::size_t count) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string out;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    out += "    " + lines[i] + "\n";
  }
  return out;
}

// The run itself; owns the world so that every exit path stops it.
class Demo {
 public:
  Demo(const RunOptions& options, std::ostream& out) : options_(options), say_(out) {}

  int run() {
    try {
      setUp();
      watch();
      finish();
      return failures_.empty() ? 0 : 1;
    } catch (const Interrupted&) {
      return interrupted();
    } catch (const std::exception& error) {
      // What failed was cut short by the signal.
      if (options_.stopRequested && options_.stopRequested()) return interrupted();
      say_(std::string("the demo failed: ") + error.what());
      if (world_ && world_->program()) {
        const std::string errors = world_->programErrors();
        if (!errors.empty())
          say_.plain("  perivane's error output, last lines:\n" + lastLines(errors, 15));
      }
      saveRecords();
      tearDown();
      return 1;
    }
  }

 private:
  int interrupted() {
    say_("stopped by a signal: ending every process the demo started");
    tearDown();
    say_("everything the demo started has ended, and its sandbox is removed");
    return 130;
  }
  void check() {
    if (options_.stopRequested && options_.stopRequested()) throw Interrupted{};
  }
  // Waits for a condition, giving up early on a signal.
  bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    return testing::waitUntil(
        [&] {
          check();
          return condition();
        },
        deadline);
  }

  const DemoTask* task(const std::string& id) const {
    for (const auto* tasks : {&scenario_.codex, &scenario_.claude}) {
      for (const DemoTask& task : *tasks) {
        if (task.id == id) return &task;
      }
    }
    return nullptr;
  }
  bool isClaude(const std::string& id) const { return id.rfind("claude:", 0) == 0; }
  std::string app(const std::string& id) const { return isClaude(id) ? "Claude" : "Codex"; }

  void setUp() {
    say_.plain("Perivane demo: the real program against simulated Codex and Claude applications");
    say_(
        "setting up a sandbox: its own home, settings, Codex home, session and accessibility "
        "buses, X server");
    check();
    world_ = std::make_unique<SystemWorld>(SystemWorld::Options{options_.windowDisplay});
    check();
    say_("sandbox " + world_->sandbox().root() + " (nothing of yours is read or written)");

    for (const DemoTask& task : scenario_.codex) {
      world_->codexDesktop().add(
          {{"id", task.id}, {"title", task.title}, {"running", task.running}});
    }
    json tasks = json::array();
    for (const DemoTask& task : scenario_.claude) {
      tasks.push_back({{"title", task.title},
                       {"running", task.running},
                       {"messages", {task.title + " 진행해줘", "작업을 시작합니다."}}});
    }
    conductor_ = Conductor(0, settings_);
    // A line to start with; the real one follows once the window is up.
    const double now = unixNow();
    const json standin = {{"tasks", tasks},
                          {"current", 0},
                          {"usage", testing::claudeUsageLine(settings_.firstUsed,
                                                             static_cast<std::time_t>(now + 3600),
                                                             static_cast<std::time_t>(now))}};
    if (!world_->startClaude(standin, std::chrono::seconds(90), [this] { check(); })) {
      throw std::runtime_error("the Claude stand-in did not show on the accessibility bus");
    }
    say_("Codex desktop app (simulator): " + describe(scenario_.codex) +
         "; Claude (stand-in page in Chromium): " + describe(scenario_.claude));

    const Start start = planStart(unixNow(), settings_);
    conductor_ = Conductor(start.reset, settings_);
    showUsage();
    world_->writeState(preparedState(scenario_));
    std::string ticked;
    for (const auto* tasks : {&scenario_.codex, &scenario_.claude}) {
      for (const DemoTask& task : *tasks) {
        if (task.ticked) ticked += (ticked.empty() ? "" : ", ") + quoted(task.title);
      }
    }
    say_("state.json prepared: control on for both, stop at " + percent(scenario_.stopRemaining) +
         " left, tier switching off; ticked for resume: " + ticked);
    const double wait = start.launch - unixNow();
    if (wait > 1) {
      say_("waiting " + std::to_string(static_cast<int>(std::lround(wait))) +
           " s so that the window's reset falls between two of perivane's readings");
    }
    waitFor([&] { return unixNow() >= start.launch; }, std::chrono::seconds(60));

    world_->launch();
    launched_ = SteadyClock::now();
    camera_ = std::make_unique<PanelCamera>(world_->windowDisplay(), world_->program()->pid(),
                                            world_->sandbox() / "pictures");
    hand_ = std::make_unique<PanelHand>(world_->program()->pid());
    say_("perivane started (process " + std::to_string(world_->program()->pid()) +
         "); its window opens " +
         (world_->ownWindowServer() ? "on the demo's own X server " + world_->windowDisplay()
                                    : "on your display " + world_->windowDisplay()));
  }

  static std::string describe(const std::vector<DemoTask>& tasks) {
    const auto running = std::count_if(tasks.begin(), tasks.end(),
                                       [](const DemoTask& task) { return task.running; });
    return std::to_string(tasks.size()) + " tasks, " + std::to_string(running) + " running";
  }

  // What both applications show now: the fake tool's answer and Claude's usage line.
  void showUsage() {
    const double used = conductor_.used();
    const double reset = conductor_.shownReset();
    world_->codexTool().answer(used, reset, kCodexModels);
    const int command = world_->claudeWindow().showUsage(testing::claudeUsageLine(
        used, static_cast<std::time_t>(reset), static_cast<std::time_t>(unixNow())));
    if (!waitFor([&] { return world_->claudeWindow().applied(command); },
                 std::chrono::seconds(60))) {
      throw std::runtime_error("the Claude stand-in did not take its new usage line");
    }
  }

  double left() const { return 100 - conductor_.used(); }

  void observeReadings(double now) {
    const auto lines = world_->codexTool().lines();
    for (; codexLines_ < lines.size(); ++codexLines_) {
      const std::string& line = lines[codexLines_];
      if (line.rfind("in ", 0) != 0 ||
          line.find("\"account/rateLimits/read\"") == std::string::npos) {
        continue;
      }
      ++readingCount_;
      if (!readings_.first) readings_.first = now;
      readings_.last = now;
      std::string text = "perivane reads the usage: " + percent(left()) +
                         " of the 5-hour window left, reset at " +
                         clockTime(conductor_.shownReset());
      if (left() <= scenario_.stopRemaining) text += " \u2014 at the stop threshold";
      say_(text);
    }
  }

  int countInterrupts(const std::string& id) {
    int count = 0;
    for (const json& message : world_->codexDesktop().received("thread-follower-interrupt-turn")) {
      count += message["params"].value("conversationId", "") == id;
    }
    return count;
  }
  int countStops(const std::string& title) {
    int count = 0;
    for (const json& record : world_->claudeWindow().records("stop")) {
      count += record.value("task", "") == title;
    }
    return count;
  }

  void observeState() {
    const json state = world_->readState();
    if (!state.is_object() || !state.contains("pending") || !state["pending"].is_object()) return;
    pending_ = state["pending"];
    for (const auto& [id, record] : pending_.items()) {
      const std::string now = record.value("state", "");
      std::string& known = narrated_[id];
      if (now == known || now == "attempting") continue;
      known = now;
      const DemoTask* demoTask = task(id);
      const std::string title =
          demoTask ? demoTask->title : record.value("job", json::object()).value("title", id);
      const std::string who = app(id) + ": ";
      if (now == "waiting") {
        std::string evidence;
        if (isClaude(id)) {
          if (countStops(title) > 0) evidence = " (Stop pressed in its window)";
        } else if (countInterrupts(id) > 0) {
          evidence = " (the desktop app received the interrupt)";
        }
        std::string text = who + "stopped " + quoted(title) + evidence;
        if (record.contains("resumeAfter") && record["resumeAfter"].is_number()) {
          // Seconds since 2001-01-01T00:00:00Z in the state file.
          text += ", waits for the reset at " +
                  clockTime(record["resumeAfter"].get<double>() + 978307200.0);
        }
        text += record.value("selected", false) ? ", ticked for resume" : ", not ticked";
        say_(text);
      } else if (now == "resumed") {
        say_(who + "resumed " + quoted(title) + " with the continuation prompt (it was ticked)");
      } else if (now == "skipped") {
        say_(who + "skipped " + quoted(title) +
             ": it was resumed by hand meanwhile, so perivane leaves it alone");
      } else if (now == "uncertain") {
        say_(who + quoted(title) +
             " is uncertain: the resume may not have arrived, and perivane "
             "never sends it twice");
      }
    }
  }

  std::string stateOf(const std::string& id) const {
    if (!pending_.is_object() || !pending_.contains(id)) return "";
    return pending_[id].value("state", "");
  }

  bool stopsDone() const {
    for (const auto* tasks : {&scenario_.codex, &scenario_.claude}) {
      for (const DemoTask& task : *tasks) {
        if (task.running && stateOf(task.id) != "waiting") return false;
      }
    }
    return true;
  }

  // What is still to happen after the reset, in words; empty when the job is done.
  std::vector<std::string> missingAfterReset() {
    std::vector<std::string> missing;
    for (const auto* tasks : {&scenario_.codex, &scenario_.claude}) {
      for (const DemoTask& task : *tasks) {
        if (!task.running) continue;
        const std::string wanted = !task.ticked         ? "waiting"
                                   : task.resumedByHand ? "skipped"
                                                        : "resumed";
        const std::string now = stateOf(task.id);
        if (now != wanted) {
          missing.push_back(app(task.id) + " " + quoted(task.title) + " is " +
                            (now.empty() ? "not recorded" : now) + ", not " + wanted);
        }
      }
    }
    return missing;
  }

  void userResumesByHand() {
    std::string titles;
    for (const DemoTask& task : scenario_.codex) {
      if (!task.resumedByHand) continue;
      world_->codexDesktop().command({{"cmd", "start"}, {"id", task.id}});
      titles += (titles.empty() ? "" : ", ") + quoted(task.title) + " (Codex)";
    }
    for (const DemoTask& task : scenario_.claude) {
      if (!task.resumedByHand) continue;
      const int command = world_->claudeWindow().startByHand(task.title);
      if (!waitFor([&] { return world_->claudeWindow().applied(command); },
                   std::chrono::seconds(60))) {
        throw std::runtime_error("the Claude stand-in did not run the task resumed by hand");
      }
      titles += (titles.empty() ? "" : ", ") + quoted(task.title) + " (Claude)";
    }
    say_("meanwhile the user resumes " + titles + " by hand, before perivane's next reading");
  }

  // Pictures of both tabs of the window, scrolled to `scroll` (0 the top, 1 the end); the window
  // is left on the first tab at the top.
  void photograph(const std::string& stage, double scroll) {
    for (const auto& [tab, name] : {std::pair{"ChatGPT", "codex"}, std::pair{"Claude", "claude"}}) {
      if (!hand_->showTab(tab)) {
        say_(std::string("(the window's ") + tab + " tab could not be shown for a picture)");
        continue;
      }
      // The event log below the task list is folded whenever it was empty; the pictures show it.
      if (scroll > 0) hand_->tick("최근 기록");
      hand_->scrollTo(scroll);
      const std::string picture = stage + "-" + name;
      if (auto file = camera_->take(picture, [this] { check(); })) {
        pictures_.push_back(*file);
      } else {
        say_("(no picture " + picture + ": " + camera_->lastProblem() + ")");
      }
    }
    hand_->showTab("ChatGPT");
    hand_->scrollTo(0);
  }

  // The user presses the panel's refresh button ("새로고침"), as often as needed until a reading
  // beyond `seen` readings shows: a press while a cycle runs is not taken.
  void pressRefresh(int seen, double now) {
    if (readingCount_ > seen || now < nextPress_) return;
    if (!pressed_) {
      say_(
          "the user presses 새로고침 (refresh) in the window: perivane reads again at once; its "
          "30-second timer goes on as before");
      pressed_ = true;
    }
    hand_->press("push button", "새로고침");
    nextPress_ = now + 3;
  }

  void watch() {
    std::optional<int> doneAt;   // readings seen when the job was done
    std::optional<int> stopsAt;  // readings seen when every stop was recorded
    bool stoppedPicture = false;
    bool firstPicture = false;
    // A reading asked for by hand is acted on within this long (it stops and resumes nothing).
    constexpr double kQuickCycle = 4;
    while (true) {
      check();
      if (!world_->programRunning()) {
        throw std::runtime_error("perivane ended by itself");
      }
      double now = unixNow();
      observeReadings(now);
      observeState();

      if (!firstPicture && readings_.last && now >= *readings_.last + settings_.settle) {
        firstPicture = true;
        photograph("1-first-reading", 0);
      }
      // Stopped tasks show as waiting from the reading after the stops on.
      if (!stopsAt && conductor_.stage() == Stage::atThreshold && stopsDone()) {
        stopsAt = readingCount_;
        pressed_ = false;
      }
      if (stopsAt && !stoppedPicture) {
        pressRefresh(*stopsAt, now);
        if (readingCount_ > *stopsAt && now >= *readings_.last + kQuickCycle) {
          stoppedPicture = true;
          photograph("2-stopped", 1);
        }
      }

      now = unixNow();
      const Change change = conductor_.step(now, readings_, stoppedPicture);
      if (change.usage) showUsage();
      if (change.postponed) {
        say_(std::string(conductor_.stage() == Stage::rising
                             ? "perivane has not read the usage for a while"
                             : "perivane has not stopped every task yet") +
             ", so the simulated window resets a minute later, at " +
             clockTime(conductor_.reset()));
      }
      if (change.crossed) {
        say_("the applications now show " + percent(conductor_.used()) +
             " used: " + percent(left()) + " left, at or below the stop threshold of " +
             percent(scenario_.stopRemaining));
      } else if (change.reset) {
        say_(clockTime(conductor_.reset()) +
             " \u2014 the 5-hour window resets: both applications "
             "show " +
             percent(left()) + " left, next reset at " + clockTime(conductor_.shownReset()));
        userResumesByHand();
      } else if (change.usage && conductor_.stage() == Stage::rising) {
        say_("the applications now show " + percent(conductor_.used()) + " used (" +
             percent(left()) + " left)");
      }

      if (conductor_.stage() == Stage::reset && !doneAt && missingAfterReset().empty() &&
          peersHeardResumes()) {
        doneAt = readingCount_;
        pressed_ = false;
        std::string waiting;
        for (const auto* tasks : {&scenario_.codex, &scenario_.claude}) {
          for (const DemoTask& task : *tasks) {
            if (task.running && !task.ticked) {
              waiting +=
                  (waiting.empty() ? "" : ", ") + quoted(task.title) + " (" + app(task.id) + ")";
            }
          }
        }
        say_("not resumed, as the user did not tick them: " + waiting + " stay waiting");
      }
      // The resumed tasks show as running from the reading after the resume on; the readings
      // after it must not act again.
      if (doneAt) {
        const int wanted = *doneAt + std::max(1, options_.readingsAfterResume);
        pressRefresh(wanted - 1, now);
        if (readingCount_ >= wanted && now >= *readings_.last + kQuickCycle) {
          photograph("3-resumed", 1);
          return;
        }
      }
      if (SteadyClock::now() - launched_ > options_.deadline) {
        std::string reasons;
        for (const auto& reason : missingAfterReset()) reasons += "\n    " + reason;
        throw std::runtime_error("the job was not done " +
                                 std::to_string(options_.deadline.count()) +
                                 " s after perivane started:" + reasons);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // The resumes the simulated applications received: Codex conversations that got a new turn,
  // Claude tasks that got a prompt.
  std::map<std::string, std::vector<std::string>> resumesReceived() {
    std::map<std::string, std::vector<std::string>> sent;
    for (const json& message : world_->codexDesktop().received("thread-follower-start-turn")) {
      const json& params = message["params"];
      std::string text;
      const json input = params.value("turnStart", json::object())
                             .value("request", json::object())
                             .value("input", json::array());
      if (!input.empty()) text = input[0].value("text", "");
      sent[params.value("conversationId", "")].push_back(text);
    }
    for (const json& record : world_->claudeWindow().records("send")) {
      sent[claudeTaskId(record.value("task", ""))].push_back(record.value("text", ""));
    }
    return sent;
  }

  bool peersHeardResumes() {
    const auto sent = resumesReceived();
    for (const auto* tasks : {&scenario_.codex, &scenario_.claude}) {
      for (const DemoTask& task : *tasks) {
        if (task.ticked && !task.resumedByHand && !sent.contains(task.id)) return false;
      }
    }
    return true;
  }

  // Checks the counts from what the applications received, and says so.
  void verify() {
    const auto sent = resumesReceived();
    for (const auto* tasks : {&scenario_.codex, &scenario_.claude}) {
      for (const DemoTask& task : *tasks) {
        const bool claude = isClaude(task.id);
        const int stops = claude ? countStops(task.title) : countInterrupts(task.id);
        if (stops != (task.running ? 1 : 0)) {
          failures_.push_back(app(task.id) + " " + quoted(task.title) + " was stopped " +
                              std::to_string(stops) + " times");
        }
        const auto found = sent.find(task.id);
        const std::vector<std::string> prompts =
            found == sent.end() ? std::vector<std::string>{} : found->second;
        const bool resumed = task.running && task.ticked && !task.resumedByHand;
        const std::string prompt = claude ? std::string(claude::ClaudeDesktop::continuationPrompt)
                                          : std::string(codex::kContinuationPrompt);
        if (resumed ? prompts != std::vector<std::string>{prompt} : !prompts.empty()) {
          failures_.push_back(app(task.id) + " " + quoted(task.title) + " received " +
                              std::to_string(prompts.size()) + " resumes" +
                              (resumed ? " where one with the continuation prompt was due" : ""));
        }
      }
    }
    if (failures_.empty()) {
      say_(
          "checked: each running task got exactly one stop, each ticked task not resumed by hand "
          "exactly one continuation prompt, no other task any; perivane ended cleanly");
    } else {
      for (const auto& failure : failures_) say_("NOT AS EXPECTED: " + failure);
    }
  }

  void finish() {
    const auto time = world_->programProcessorTime();
    const double ran = std::chrono::duration<double>(SteadyClock::now() - launched_).count();
    // Stopped first, so that the check also sees anything it sent on its way out.
    const std::optional<int> status = world_->stopProgram();
    exitStatus_ = status;
    if (status != 0) {
      failures_.push_back("perivane did not end cleanly when asked to (exit status " +
                          (status ? std::to_string(*status) : std::string("unknown")) + ")");
    }
    verify();
    saveRecords(time, ran);
    const std::string out = publishPictures();
    const auto left = tearDown();
    char figures[256];
    std::snprintf(
        figures, sizeof figures,
        "perivane used %.2f s of processor time in %.0f s (and %.2f s more in the runs of "
        "the codex tool it started)",
        time ? time->own : 0.0, ran, time ? time->reapedChildren : 0.0);
    say_(figures);
    if (!left.empty()) say_("ended " + std::to_string(left.size()) + " processes left running");
    say_(std::string(failures_.empty() ? "done" : "done, with the faults above") +
         ": every process the demo started has ended. Pictures of the window: " + out);
  }

  std::vector<pid_t> tearDown() {
    if (!world_) return {};
    auto left = world_->shutDown();
    world_.reset();
    return left;
  }

  std::string publishPictures() {
    namespace fs = std::filesystem;
    fs::create_directories(options_.out);
    for (const auto& entry : fs::directory_iterator(options_.out)) {
      // Pictures of an earlier demo go; nothing else in the folder is touched.
      if (entry.path().extension() == ".png" && entry.path().filename().string().find('-') == 1) {
        fs::remove(entry.path());
      }
    }
    std::string names;
    for (const auto& picture : pictures_) {
      const fs::path target = fs::path(options_.out) / fs::path(picture).filename();
      fs::copy_file(picture, target, fs::copy_options::overwrite_existing);
      names += (names.empty() ? "" : ", ") + target.filename().string();
    }
    return options_.out + (names.empty() ? " (none taken)" : " (" + names + ")");
  }

  void saveRecords(std::optional<SystemWorld::ProcessorTime> time = std::nullopt, double ran = 0) {
    if (options_.records.empty() || !world_) return;
    namespace fs = std::filesystem;
    fs::create_directories(options_.records);
    const auto write = [&](const std::string& name, const std::string& text) {
      testing::writeFile(options_.records + "/" + name, text);
    };
    write("scenario.json", toJson(scenario_).dump(2));
    write("state.json", world_->readState().dump(2));
    json received = json::array();
    try {
      for (const json& message : world_->codexDesktop().received()) received.push_back(message);
    } catch (const std::exception&) {
    }
    write("codex-desktop-received.json", received.dump(2));
    write("claude-window-records.json", json(world_->claudeWindow().records()).dump(2));
    write("perivane.err", world_->programErrors());
    std::string log;
    for (const auto& line : say_.lines()) log += line + "\n";
    write("demo-log.txt", log);
    json summary = {{"sandbox", world_->sandbox().root()},
                    {"sandboxTag", world_->sandbox().tag()},
                    {"perivaneSeconds", ran}};
    if (exitStatus_) summary["perivaneExitStatus"] = *exitStatus_;
    if (time) {
      summary["perivaneProcessorSeconds"] = time->own;
      summary["codexToolProcessorSeconds"] = time->reapedChildren;
    }
    write("summary.json", summary.dump(2));
  }

  const RunOptions& options_;
  Narrator say_;
  Scenario scenario_ = demoScenario();
  ConductorSettings settings_;
  Conductor conductor_{0};
  std::unique_ptr<SystemWorld> world_;
  std::unique_ptr<PanelCamera> camera_;
  std::unique_ptr<PanelHand> hand_;
  SteadyClock::time_point launched_ = SteadyClock::now();
  std::size_t codexLines_ = 0;
  int readingCount_ = 0;
  Readings readings_;
  bool pressed_ = false;
  double nextPress_ = 0;
  json pending_ = json::object();
  std::map<std::string, std::string> narrated_;
  std::vector<std::string> pictures_;
  std::vector<std::string> failures_;
  std::optional<int> exitStatus_;
};

}  // namespace

int run(const RunOptions& options, std::ostream& log) {
  return Demo(options, log).run();
}

}  // namespace perivane::demo
