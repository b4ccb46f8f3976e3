#pragma once

// The fixture of the engine tests: a started engine over a temporary data folder, a manual clock
// and the kit's stand-ins (a hand-pumped main thread, two scripted applications, a file system
// that fails on request).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/file_system.hpp"
#include "core/guard_error.hpp"
#include "core/state_file.hpp"
#include "engine/guard_model.hpp"
#include "testkit/base/test_support.hpp"
#include "testkit/fakes/engine_values.hpp"
#include "testkit/fakes/fake_apps.hpp"
#include "testkit/fakes/faulty_file_system.hpp"
#include "testkit/fakes/hand_pumped_main_thread.hpp"

namespace perivane::engine::testing {

using perivane::testing::TempDir;

// A started engine over a temporary data folder, a manual clock and the fakes above.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : folder(home.path() + "/Perivane") {}
  ~EngineTest() override { engine.reset(); }

  void start(bool safeMode = false) {
    GuardModelSetup setup;
    setup.safeMode = safeMode;
    setup.folder = folder;
    setup.fileSystem = &fs;
    setup.clock = &clock;
    setup.hopDeadline = 20;
    setup.saveDeadline = saveDeadline;
    setup.lock = lock;
    engine = std::make_unique<GuardModel>(main, apps, setup);
  }

  // Pumps the main thread until the engine is idle again: the cycle and any catalog load it
  // started have ended, and the writer has finished what it was given and reported back.
  void settle() {
    for (;;) {
      ASSERT_TRUE(main.runUntil([&] { return !engine->busy() && main.queued() == 0; }));
      ASSERT_TRUE(engine->flush(20));
      if (main.queued() == 0) return;
    }
  }

  void startSettled(bool safeMode = false) {
    start(safeMode);
    settle();
  }

  void refreshSettled() {
    engine->refresh();
    settle();
  }

  // Stores preferences as the state file a later start reads.
  void writeState(const Preferences& prefs) { writeStateFile(posixFileSystem(), folder, prefs); }
  // What is on disk once the writer has finished what it was given.
  Preferences savedState() {
    if (engine) {
      EXPECT_TRUE(engine->flush(20));
    }
    auto prefs = readStateFile(posixFileSystem(), folder, clock.now());
    EXPECT_TRUE(prefs.has_value());
    return prefs.value_or(Preferences{});
  }

  // A policy with control on for `provider`, switching off, stopping at 20 % left.
  static Preferences enabled(Provider provider, Preferences prefs = {}) {
    prefs[provider].enabled = true;
    prefs[provider].switchModels = false;
    return prefs;
  }

  std::string line(const std::string& message) {
    return ShortTimeFormat().format(clock.now()) + "  " + message;
  }

  TempDir home;
  std::string folder;
  HandPumpedMainThread main;
  ManualClock clock{Date::fromUnix(1'800'000'000)};
  FaultyFileSystem fs;
  FakeConnectors apps;
  double saveDeadline = 20;
  DataLock* lock = nullptr;  // none: the engine is the only instance
  std::unique_ptr<GuardModel> engine;
};

}  // namespace perivane::engine::testing
