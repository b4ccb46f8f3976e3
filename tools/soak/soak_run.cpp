#include "soak_run.hpp"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/base/files.hpp"
#include "testkit/base/wait.hpp"
#include "testkit/figures/process_figures.hpp"
#include "testkit/peers/codex_answers.hpp"
#include "testkit/peers/fake_desktop.hpp"
#include "testkit/peers/standin_control.hpp"
#include "testkit/process/proc_stat.hpp"
#include "testkit/world/system_world.hpp"

namespace perivane::soak {
namespace {

using nlohmann::json;
using testing::ProcessFigures;
using testing::SystemWorld;

// The stretch the offsets below are given in; --period scales them.
constexpr double kFullPeriod = 600;
const std::vector<std::string> kFaults{"scan stalls",      "invalid JSON", "closed mid-frame",
                                       "simulator killed", "tool dies",    "tool babbles"};
const std::vector<std::string> kTasks{"c0", "c1", "c2", "c3"};
// c1 is resumed by hand before each reset, c3 never ticked.
const std::vector<std::string> kTicked{"c0", "c1", "c2"};

std::atomic<bool> interrupted{false};

void onInterrupt(int) {
  interrupted = true;
}

void log(const std::string& text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S ", &local);
  std::printf("%s%s\n", clock, text.c_str());
  std::fflush(stdout);
}

std::string format(const char* pattern, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, pattern);
  std::vsnprintf(text, sizeof text, pattern, arguments);
  va_end(arguments);
  return text;
}

double wallClock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct SoakSample {
  double minute = 0;
  ProcessFigures figures;
  double cpu = 0;
  double toolCpu = 0;
  int cycles = 0;
};

class Soak {
 public:
  explicit Soak(const SoakOptions& options)
      : options_(options), scale_(options.periodSeconds / kFullPeriod) {
    // A tray for the program to find, as on a desktop.
    tray_ = std::make_unique<testing::FakeDesktop>(world_.sandbox().root());
    addTasks();
    // Control on for both applications; c0 to c2 ticked in advance. A catalog on file, so that
    // the model list is not read through the tool.
    const json policy{{"enabled", true},
                      {"stopRemaining", 20},
                      {"switchModels", false},
                      {"rules", json::array()}};
    world_.writeState({{"codex", policy},
                       {"claude", policy},
                       {"selected", kTicked},
                       {"pending", json::object()}});
    testing::writeFile(
        world_.sandbox().dataFolder() + "/catalogs.json",
        json::array(
            {"codex",
             json::array({{{"id", "gpt-6.1-sol"}, {"name", "Sol"}, {"efforts", json::array()}}})})
            .dump());
    tool(30, std::floor(wallClock()) + 3600);
    if (!world_.startClaude(claudeState(), std::chrono::seconds(120))) {
      throw std::runtime_error("the Claude stand-in did not show");
    }
    pid_ = world_.launch().pid();
    log(format("sandbox %s, program %d, %g minutes", world_.sandbox().root().c_str(), pid_,
               options.minutes));
  }
  ~Soak() { stop(); }

  bool run() {
    const auto started = std::chrono::steady_clock::now();
    const auto end = started + std::chrono::duration<double>(options_.minutes * 60);
    while (std::chrono::steady_clock::now() < end) {
      if (interrupted) throw std::runtime_error("interrupted");
      if (!world_.programRunning()) {
        throw std::runtime_error(
            format("the program ended with status %d", world_.program()->status().value_or(-1)));
      }
      const double elapsed = testing::secondsSince(started);
      const int period = static_cast<int>(elapsed / options_.periodSeconds);
      const double offset = std::fmod(elapsed, options_.periodSeconds);
      const std::string& fault = kFaults[static_cast<std::size_t>(period) % kFaults.size()];
      const auto once = [&](const char* step, double at) {
        if (offset < at * scale_ || done_.contains({period, step})) return false;
        done_.insert({period, step});
        return true;
      };

      if (once("threshold", 10)) threshold();
      if (once("reset", 140)) reset();
      if (once("fault on", 240)) faultOn(period, fault);
      if (once("fault off", 360)) faultOff();
      if (once("claude gone", 420)) world_.session().killStandin();
      if (once("claude back", 480)) world_.session().startStandin(claudeState().dump());
      if (once("sample", 525)) sample(started);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return judge();
  }

  // Stops everything in order; whatever still carries the sandbox's mark is a failure.
  bool stop() {
    if (stopped_) return true;
    stopped_ = true;
    world_.stopProgram();
    tray_.reset();
    const auto left = world_.shutDown();
    if (!left.empty()) {
      log(format("LEFT RUNNING: %zu processes still carried the sandbox's mark", left.size()));
    }
    return left.empty();
  }
  void keep() {
    world_.sandbox().keep();
    log("sandbox kept: " + world_.sandbox().root());
  }

 private:
  testing::CodexDesktopSim& sim() { return world_.codexDesktop(); }

  void addTasks() {
    json conversations = json::array();
    for (const std::string& task : kTasks) {
      conversations.push_back({{"id", task}, {"title", "작업 " + task}, {"running", false}});
    }
    sim().command({{"cmd", "add"}, {"conversations", conversations}});
  }

  // The tool answers the usage request with `used` percent (none: it does not answer) after
  // `before`.
  void tool(std::optional<double> used, double reset, json before = json::array()) {
    if (used) before.push_back({{"respond", testing::rateLimits(*used, reset)}});
    world_.codexTool().write({{"on", {{"account/rateLimits/read", before}}}});
  }

  static json claudeState() {
    const double now = wallClock();
    return {{"usage", testing::claudeUsageLine(30, static_cast<std::time_t>(now + 7200),
                                               static_cast<std::time_t>(now))},
            {"tasks",
             {{{"title", "작업 A"}, {"running", true}, {"messages", {"Fix it"}}},
              {{"title", "작업 B"}, {"messages", {"Write tests"}}}}}};
  }

  void threshold() {
    for (const std::string& task : kTasks) {
      if (!sim().conversationRunning(task)) sim().command({{"cmd", "start"}, {"id", task}});
    }
    sim().command({{"cmd", "clear-received"}});
    resetAt_ = std::floor(wallClock()) + std::ceil(120 * scale_);
    tool(85, resetAt_);
  }

  void reset() {
    if (!testing::waitUntil([&] { return wallClock() > resetAt_ + 1; }, std::chrono::seconds(60))) {
      throw std::runtime_error("the reset did not happen within 60 s");
    }
    tool(10, std::floor(wallClock()) + 3600);
    // Resumed by hand as the window resets: the program must leave it alone.
    if (!sim().conversationRunning("c1")) sim().command({{"cmd", "start"}, {"id", "c1"}});
  }

  void faultOn(int period, const std::string& fault) {
    stops_ += static_cast<int>(sim().received("thread-follower-interrupt-turn").size());
    resumes_ += static_cast<int>(sim().received("thread-follower-start-turn").size());
    log(format("period %d: %s", period, fault.c_str()));
    const auto simulatorFault = [&](const char* kind, const char* method) {
      sim().command({{"cmd", "fault"}, {"kind", kind}, {"method", method}});
    };
    if (fault == "scan stalls") simulatorFault("stall", "thread-owner-discovery");
    if (fault == "invalid JSON") simulatorFault("invalid-json", "thread-owner-discovery");
    if (fault == "closed mid-frame") simulatorFault("close-mid-frame", "initialize");
    if (fault == "simulator killed") sim().kill();
    if (fault == "tool dies") tool(std::nullopt, 0, {{{"exit", 1}}});
    if (fault == "tool babbles") {
      tool(30, std::floor(wallClock()) + 3600,
           {{{"write", "not json at all\n"}},
            {{"repeat", "x"}, {"times", 100000}},
            {{"write", "\n"}}});
    }
  }

  void faultOff() {
    if (!sim().alive()) {
      world_.codex().startDesktop();
      addTasks();
    }
    sim().command({{"cmd", "clear-faults"}});
    tool(30, std::floor(wallClock()) + 3600);
  }

  void sample(std::chrono::steady_clock::time_point started) {
    SoakSample sample;
    sample.figures = testing::restingFigures(
        pid_, std::chrono::milliseconds(static_cast<long>(options_.restSeconds * 1000)));
    sample.minute = testing::secondsSince(started) / 60;
    if (const auto time = world_.programProcessorTime()) {
      sample.cpu = time->own;
      sample.toolCpu = time->reapedChildren;
    }
    sample.cycles = world_.codexTool().starts();
    samples_.push_back(sample);
    log(
        format("minute %.1f, %d tool starts: %d descriptors, %d children, %d threads, %ld KiB "
               "resident; CPU %.2f s, %.2f s in reaped children",
               sample.minute, sample.cycles, sample.figures.descriptors, sample.figures.children,
               sample.figures.threads, sample.figures.residentKiB, sample.cpu, sample.toolCpu));
  }

  bool judge() {
    if (samples_.size() < 3) {
      throw std::runtime_error(
          "too few samples to compare; run at least 30 minutes (or three "
          "--period stretches)");
    }
    bool failed = false;
    const SoakSample& base = samples_.front();
    const SoakSample& last = samples_.back();
    for (std::size_t i = 1; i < samples_.size(); ++i) {
      const SoakSample& sample = samples_[i];
      const std::pair<const char*, int> counts[] = {
          {"descriptors", sample.figures.descriptors - base.figures.descriptors},
          {"children", sample.figures.children - base.figures.children},
          {"threads", sample.figures.threads - base.figures.threads}};
      const int before[] = {base.figures.descriptors, base.figures.children, base.figures.threads};
      for (int k = 0; k < 3; ++k) {
        // Fewer than at the start is not a leak: something held then has been let go.
        if (counts[k].second <= 0) continue;
        log(format("GROWTH: %s %d at minute %.1f, %d at minute %.1f", counts[k].first, before[k],
                   base.minute, before[k] + counts[k].second, sample.minute));
        failed = true;
      }
      if (sample.figures.residentKiB > samples_[1].figures.residentKiB + 2048) {
        log(format("GROWTH: resident %ld KiB at minute %.1f, %ld KiB at minute %.1f",
                   samples_[1].figures.residentKiB, samples_[1].minute, sample.figures.residentKiB,
                   sample.minute));
        failed = true;
      }
    }
    const SoakSample& beforeLast = samples_[samples_.size() - 2];
    const int cyclesLate = last.cycles - beforeLast.cycles;
    for (const auto& [a, b] : {std::pair<const SoakSample*, const SoakSample*>{&base, &samples_[1]},
                               {&beforeLast, &last}}) {
      const int cycles = std::max(1, b->cycles - a->cycles);
      log(
          format("CPU per cycle between minutes %.1f and %.1f (%d cycles): %.1f ms in the program, "
                 "%.1f ms in the tool",
                 a->minute, b->minute, cycles, (b->cpu - a->cpu) / cycles * 1000,
                 (b->toolCpu - a->toolCpu) / cycles * 1000));
    }
    log(format("Codex tasks stopped %d times, resumed %d times (counted up to the last fault)",
               stops_, resumes_));
    if (cyclesLate == 0) {
      log("the program made no cycle in the last stretch");
      failed = true;
    }
    if (!stop()) failed = true;
    log(failed ? "FAILED" : "held: nothing grew");
    return !failed;
  }

  SoakOptions options_;
  double scale_;
  SystemWorld world_{SystemWorld::Options{}};
  std::unique_ptr<testing::FakeDesktop> tray_;
  pid_t pid_ = -1;
  std::set<std::pair<int, std::string>> done_;
  double resetAt_ = 0;
  std::vector<SoakSample> samples_;
  int stops_ = 0;
  int resumes_ = 0;
  bool stopped_ = false;
};

}  // namespace

bool runSoak(const SoakOptions& options) {
  // Ctrl+C and SIGTERM end the run in order: everything it started is stopped by process id.
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  Soak soak(options);
  bool held = false;
  try {
    held = soak.run();
  } catch (...) {
    soak.stop();
    soak.keep();
    throw;
  }
  if (!held || options.keep) soak.keep();
  return held;
}

}  // namespace perivane::soak
