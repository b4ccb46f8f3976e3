// The real program killed at chosen steps of its control cycle and started again: a stopped task
// is never lost, never interrupted twice in one stop, never resumed twice, and a record the kill
// left "attempting" is uncertain afterwards and never resumed.
//
// The program stops itself at the named save (see crashpoints_main.cpp) and the harness kills it
// there; nothing waits for a time to pass. PERIVANE_CRASH_RUNS sets how often each point is run
// (1 unless set; the full proof runs each point 5 times).

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/crash/crash_support.hpp"

namespace perivane::testing {
namespace {

constexpr const char* kInterrupt = "thread-follower-interrupt-turn";
constexpr const char* kStart = "thread-follower-start-turn";

int runsPerPoint() {
  const char* value = std::getenv("PERIVANE_CRASH_RUNS");
  const int runs = value != nullptr ? std::atoi(value) : 0;
  return runs > 0 ? runs : 1;
}

// One run of a scenario, with one kill at `point` (none when empty). Every wait serves the kill:
// once the program has announced that it stands at the point, it is killed, the state file is
// read as the kill left it, and the program is started again. A point "sim:interrupt:ID" is seen
// by the simulator instead: it takes the interrupt of ID and then holds its answer back, and the
// program is killed once the interrupt has arrived.
class Run {
 public:
  // `term`: the program is asked to end there (SIGTERM, as a logout does) instead of killed.
  Run(CrashWorld& world, std::string point, bool term = false)
      : world_(world), point_(std::move(point)), term_(term) {
    const std::string simPoint = "sim:interrupt:";
    if (point_.rfind(simPoint, 0) == 0) interrupted_ = point_.substr(simPoint.size());
  }

  void launch() {
    if (killed_ || interrupted_.empty()) {
      world_.launch(killed_ ? std::string() : point_);
      return;
    }
    world_.sim().command(
        {{"cmd", "fault"}, {"kind", "stall"}, {"method", "thread-follower-interrupt-turn"}});
    world_.launch();
  }

  // False when the deadline passes first, or when the program ends without being killed.
  bool waitFor(const std::function<bool()>& condition) {
    bool ended = false;
    const bool met = waitUntil(
        [&] {
          serve();
          if (between) between();
          if (world_.program() != nullptr && !world_.program()->running()) {
            ended = true;
            ADD_FAILURE() << "the program ended on its own";
            return true;
          }
          return condition();
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline));
    return met && !ended;
  }
  // Waits for `cycles` whole refreshes of the program now running.
  bool settle(int cycles) {
    const std::size_t mark = world_.events().size();
    return waitFor(
        [&] { return world_.idlesSince(std::max(mark, world_.launchedAt())) >= cycles; });
  }

  // Runs at every look while a wait lasts.
  std::function<void()> between;

  bool killed() const { return killed_; }
  // The state file as the kill left it.
  const std::optional<Preferences>& atKill() const { return atKill_; }
  // Resume requests each task had received when the program was killed.
  const std::map<std::string, int>& startsAtKill() const { return startsAtKill_; }
  const std::map<std::string, int>& interruptsAtKill() const { return interruptsAtKill_; }

 private:
  bool reached() {
    if (killed_ || point_.empty()) return false;
    if (!interrupted_.empty()) return world_.requests(kInterrupt).contains(interrupted_);
    return world_.announced("crashpoint " + point_);
  }
  void serve() {
    if (!reached()) return;
    if (term_) {
      // A SIGTERM that came between the announcement and the program's own stop would be
      // handled, and the stop would then hold the ending program for ever: end it only once it
      // stands at the point.
      if (interrupted_.empty()) {
        EXPECT_TRUE(world_.waitUntilStopped()) << world_.report();
      }
      // The end of a session: whatever it stood in, the program ends by itself, with 0.
      EXPECT_EQ(world_.terminate(), 0) << world_.report();
    } else {
      world_.kill();
    }
    if (!interrupted_.empty()) world_.sim().command({{"cmd", "clear-faults"}});
    killed_ = true;
    atKill_ = world_.readState();
    startsAtKill_ = world_.requests(kStart);
    interruptsAtKill_ = world_.requests(kInterrupt);
    launch();
  }

  CrashWorld& world_;
  std::string point_;
  bool term_ = false;
  std::string interrupted_;
  bool killed_ = false;
  std::optional<Preferences> atKill_;
  std::map<std::string, int> startsAtKill_;
  std::map<std::string, int> interruptsAtKill_;
};

bool oneOf(const std::string& state, std::initializer_list<const char*> states) {
  for (const char* candidate : states) {
    if (state == candidate) return true;
  }
  return false;
}

// What the program wrote to standard error holds no fault: every image it draws is among its
// resources, and a sanitizer build of it found nothing.
void checkErrors(const CrashWorld& world) {
  const std::string errors = world.programErrors();
  for (const char* fault : {"Cannot open file ':/", "Sanitizer", "runtime error:"}) {
    EXPECT_EQ(errors.find(fault), std::string::npos) << errors;
  }
}

// A record's state as every start reads it.
std::string recovered(const std::string& state) {
  return state == pending_state::attempting || state == pending_state::switching
             ? pending_state::uncertain
             : state;
}

// What every run must show, whatever the point: at most one interrupt per task in the one stop
// cycle, at most one resume request per task in all, a record for every task that was stopped,
// and a record the kill left "attempting" (or "switching") now uncertain and never resumed.
void checkPromises(CrashWorld& world, const Run& run, const Preferences& final,
                   std::initializer_list<const char*> endStates) {
  const auto interrupts = world.requests(kInterrupt);
  const auto starts = world.requests(kStart);
  for (const auto& [id, count] : interrupts) {
    EXPECT_LE(count, 1) << id << " was interrupted more than once";
    const auto record = final.pending.find(id);
    if (record == final.pending.end()) {
      ADD_FAILURE() << "the record of stopped task " << id << " is lost";
      continue;
    }
    EXPECT_TRUE(oneOf(recovered(record->second.state), endStates))
        << id << " ends in \"" << record->second.state << '"';
  }
  for (const auto& [id, count] : starts) {
    EXPECT_LE(count, 1) << id << " was asked to resume more than once";
  }
  if (!run.atKill()) return;
  const auto count = [](const std::map<std::string, int>& counts, const std::string& id) {
    const auto it = counts.find(id);
    return it == counts.end() ? 0 : it->second;
  };
  for (const auto& [id, record] : run.atKill()->pending) {
    if (record.state != pending_state::attempting && record.state != pending_state::switching) {
      continue;
    }
    // A task the kill caught before its interrupt still runs, and the next run stops it afresh:
    // that stop's record may be resumed. Otherwise the record stays uncertain.
    if (count(interrupts, id) > count(run.interruptsAtKill(), id)) continue;
    // The program holds it uncertain; the file says so from the next save on (until then the
    // file's "attempting" is made uncertain at every start).
    EXPECT_EQ(world.announcedRecord(id, world.launchedAt()), pending_state::uncertain) << id;
    ASSERT_TRUE(final.pending.contains(id)) << id;
    EXPECT_TRUE(
        oneOf(final.pending.at(id).state, {pending_state::uncertain, pending_state::attempting}))
        << id;
    EXPECT_EQ(count(starts, id), count(run.startsAtKill(), id))
        << id << " was resumed after the kill left it \"" << record.state << '"';
  }
}

// Three running tasks, all ticked: the threshold stops them, the reset resumes them.
void stopAndResume(const std::string& point, bool term) {
  CrashWorld world;
  world.sim().command({{"cmd", "add"},
                       {"conversations",
                        {{{"id", "a"}, {"title", "작업 A"}, {"running", true}},
                         {{"id", "b"}, {"title", "작업 B"}, {"running", true}},
                         {{"id", "c"}, {"title", "작업 C"}, {"running", true}}}}});
  Preferences prefs;
  prefs.codex.enabled = true;
  prefs.codex.switchModels = false;
  prefs.selected = {"a", "b", "c"};
  world.writeState(prefs);
  // 5 % left, below the threshold of 20, in a window that resets in a few seconds: a reading
  // whose reset has passed is no reading, so the reset keeps moving while the stops go on.
  double reset = 0;
  const auto threshold = [&] {
    reset = std::floor(wallClock()) + 3;
    world.usage(95, reset);
  };
  threshold();

  Run run(world, point, term);
  run.between = threshold;
  run.launch();
  ASSERT_TRUE(run.waitFor([&] {
    return !world.running("a") && !world.running("b") && !world.running("c");
  })) << "the threshold did not stop every task"
      << world.report();
  ASSERT_TRUE(run.settle(2));

  run.between = nullptr;
  world.usage(10, reset + 18000);  // after the reset
  ASSERT_TRUE(run.waitFor([&] { return wallClock() > reset + 1; }));
  ASSERT_TRUE(run.waitFor([&] {
    const auto state = world.readState();
    if (!state) return false;
    for (const auto& [id, record] : state->pending) {
      if (recovered(record.state) == pending_state::waiting) return false;
    }
    return true;
  })) << "a record still waits after the reset"
      << world.report();
  ASSERT_TRUE(run.settle(2));
  world.stop();

  EXPECT_TRUE(point.empty() || run.killed()) << "the program never reached " << point;
  const auto final = world.readState();
  ASSERT_TRUE(final);
  checkPromises(world, run, *final,
                {pending_state::resumed, pending_state::skipped, pending_state::uncertain});
  checkErrors(world);
  for (const auto& [id, record] : final->pending) {
    EXPECT_TRUE(record.state != pending_state::resumed || world.running(id)) << id;
  }
}

// A task off its tier is stopped and restarted on the tier's model; another is on its tier.
void tierSwitch(const std::string& point, bool term) {
  CrashWorld world;
  world.sim().command({{"cmd", "add"},
                       {"conversations",
                        {{{"id", "t"},
                          {"title", "전환 대상"},
                          {"running", true},
                          {"model", "gpt-6-luna"},
                          {"effort", "high"}},
                         {{"id", "u"},
                          {"title", "제자리"},
                          {"running", true},
                          {"model", "gpt-6.1-sol"},
                          {"effort", "high"}}}}});
  Preferences prefs;
  prefs.codex.enabled = true;  // the preset tiers: above 50 % sol · high, above 20 % luna · high
  world.writeState(prefs);
  world.writeCatalogs(
      {{Provider::codex, {{"gpt-6.1-sol", "Sol", {"high"}}, {"gpt-6-luna", "Luna", {"high"}}}}});
  world.usage(30, std::floor(wallClock()) + 3600);  // 70 % left: the upper tier

  Run run(world, point, term);
  run.launch();
  // A kill between the model change and the stored record leaves the task running on its tier
  // already: the next run finds nothing to switch, and stops nothing.
  ASSERT_TRUE(run.waitFor([&] {
    const auto state = world.readState();
    if (state && state->pending.contains("t") &&
        oneOf(state->pending.at("t").state, {pending_state::resumed, pending_state::uncertain})) {
      return true;
    }
    return run.killed() && world.idlesSince(world.launchedAt()) >= 3;
  })) << "the switched task has no record that ends its switch"
      << world.report();
  ASSERT_TRUE(run.settle(2));
  world.stop();

  EXPECT_TRUE(point.empty() || run.killed()) << "the program never reached " << point;
  const auto final = world.readState();
  ASSERT_TRUE(final);
  checkPromises(world, run, *final, {pending_state::resumed, pending_state::uncertain});
  checkErrors(world);
  EXPECT_FALSE(world.requests(kInterrupt).contains("u"));
  EXPECT_TRUE(world.running("t") ||
              (final->pending.contains("t") &&
               recovered(final->pending.at("t").state) == pending_state::uncertain));
}

struct KillPoint {
  const char* scenario;
  const char* point;
};

void PrintTo(const KillPoint& kill, std::ostream* out) {
  *out << kill.scenario << ' ' << (*kill.point ? kill.point : "(no kill)");
}

class CrashTest : public ::testing::TestWithParam<KillPoint> {
 protected:
  void runEach(bool term) {
    const KillPoint& kill = GetParam();
    const int runs = runsPerPoint();
    int held = 0;
    for (int i = 0; i < runs; ++i) {
      SCOPED_TRACE("run " + std::to_string(i + 1) + " of " + std::to_string(runs));
      if (std::string(kill.scenario) == "stop") {
        stopAndResume(kill.point, term);
      } else {
        tierSwitch(kill.point, term);
      }
      if (HasFailure()) break;
      ++held;
    }
    RecordProperty("runs_held", held);
    std::printf("%s point %s %s: %d of %d runs held\n", term ? "SIGTERM" : "kill", kill.scenario,
                *kill.point ? kill.point : "(none)", held, runs);
  }
};

TEST_P(CrashTest, EveryPromiseHoldsAfterAKillAtThisStep) {
  runEach(false);
}

// The same steps ended by SIGTERM, as a logout ends the program: nothing is sent once the end
// is asked for, and nothing is lost or done twice.
TEST_P(CrashTest, EveryPromiseHoldsAfterASigtermAtThisStep) {
  if (*GetParam().point == '\0') GTEST_SKIP() << "no step to end at";
  runEach(true);
}

// Before and after each save of the control cycle. A stop stores its record ("attempting") before
// the interrupt and again ("waiting") after it, so the points around a stop are: before anything
// is stored, before the interrupt, the interrupt taken but not yet answered, after the interrupt,
// and after the stop ("after a" and "before b" lie between two stops). The resume stores
// "attempting" a second time (after it: before the resume request) and "resumed" (before it:
// after the request). A tier switch stores its record before the interrupt, then restarts the
// task and stores "resumed".
INSTANTIATE_TEST_SUITE_P(
    Points, CrashTest,
    ::testing::Values(KillPoint{"stop", ""}, KillPoint{"stop", "before:a=attempting"},
                      KillPoint{"stop", "after:a=attempting"}, KillPoint{"stop", "sim:interrupt:a"},
                      KillPoint{"stop", "before:a=waiting"}, KillPoint{"stop", "after:a=waiting"},
                      KillPoint{"stop", "before:b=waiting"}, KillPoint{"stop", "after:b=waiting"},
                      KillPoint{"stop", "after:c=waiting"},
                      KillPoint{"stop", "before:a=attempting#2"},
                      KillPoint{"stop", "after:a=attempting#2"},
                      KillPoint{"stop", "before:a=resumed"}, KillPoint{"stop", "after:a=resumed"},
                      KillPoint{"stop", "after:b=attempting#2"}, KillPoint{"tier", ""},
                      KillPoint{"tier", "before:t=attempting"},
                      KillPoint{"tier", "after:t=attempting"}, KillPoint{"tier", "sim:interrupt:t"},
                      KillPoint{"tier", "before:t=resumed"}, KillPoint{"tier", "after:t=resumed"}),
    [](const ::testing::TestParamInfo<KillPoint>& info) {
      std::string name = std::string(info.param.scenario) + "_";
      for (const char c : std::string(*info.param.point ? info.param.point : "none")) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      }
      return name;
    });

}  // namespace
}  // namespace perivane::testing
