// The Claude connector against a stand-in that misbehaves: thousands of children, a tree that
// changes while it is read, garbage roles and texts, and a browser that dies during a snapshot.
// Each must end in a partial or refused snapshot within its time-outs, never a crash or a hang.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <thread>

#include "claude/atspi/standin_fixture.hpp"
#include "claude/claude_desktop.hpp"
#include "core/clock.hpp"
#include "core/guard_error.hpp"

namespace perivane::testing {
namespace {

using claude::AXNode;
using claude::ClaudeDesktop;
using Seconds = std::chrono::duration<double>;

const AXNode* findLabel(const AXNode& root, const std::string& label) {
  for (const AXNode* n : root.all())
    if (n->label == label) return n;
  return nullptr;
}

bool validUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Runs f on its own thread and waits at most `limit`; a hang fails the test instead of the run.
template <typename F>
auto within(Seconds limit, F f) {
  auto done = std::async(std::launch::async, std::move(f));
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "did not finish within " << limit.count() << " s";
    std::abort();  // the reader is stuck on the bus; nothing sound is left to do
  }
  return done.get();
}

class BadInput : public StandinFixture {};

TEST_F(BadInput, ThousandsOfChildrenAreCutAtEightHundred) {
  // 3,000 buttons: only the first 800 are read, well inside the node budget.
  start(R"({"crowd": 3000})");
  ClaudeDesktop claude(ax_, systemClock());
  const AXNode root = within(Seconds(20), [&] { return claude.tree(); });
  const AXNode* crowd = findLabel(root, "Crowd");
  ASSERT_NE(crowd, nullptr);
  ASSERT_EQ(crowd->children.size(), 800u);
  EXPECT_EQ(crowd->children.front().label, "Item 1");
  EXPECT_EQ(crowd->children.back().label, "Item 800");
  // The rest of the window is still read.
  EXPECT_NE(findLabel(root, "Prompt"), nullptr);
}

TEST_F(BadInput, ATreeChangingWhileReadGivesCompleteOrPartialSnapshots) {
  start(R"({"churnMs": 5, "churnCount": 200})");
  ClaudeDesktop claude(ax_, systemClock());
  const auto start = std::chrono::steady_clock::now();
  int trees = 0;
  int scans = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(4)) {
    within(Seconds(10), [&] {
      const AXNode root = claude.tree();
      EXPECT_FALSE(root.role.empty());
      ++trees;
      try {
        claude.scan();
        ++scans;
      } catch (const GuardError&) {
        // A task caught mid-rename may not be found; a clear refusal is fine.
      }
    });
  }
  EXPECT_GE(trees, 2);
  EXPECT_GE(scans, 1);
}

TEST_F(BadInput, GarbageRolesAndTextsGiveAReadableSnapshot) {
  start(R"({"garbage": true})");
  ClaudeDesktop claude(ax_, systemClock());
  const AXNode root = within(Seconds(20), [&] { return claude.tree(); });
  const AXNode* garbage = findLabel(root, "Garbage");
  ASSERT_NE(garbage, nullptr);
  EXPECT_GE(garbage->children.size(), 5u);
  bool sawLong = false;
  for (const AXNode* n : root.all()) {
    EXPECT_FALSE(n->role.empty()) << n->label.substr(0, 40);
    for (const std::string* text : {&n->role, &n->label, &n->value, &n->url, &n->details})
      EXPECT_TRUE(validUtf8(*text)) << n->role << " " << text->substr(0, 40);
    sawLong = sawLong || n->value.size() >= 50000 || n->label.size() >= 50000;
  }
  EXPECT_TRUE(sawLong);
  EXPECT_EQ(claude.scan().size(), 2u);  // the rest of the window still reads as usual
}

TEST_F(BadInput, ABrowserDyingDuringASnapshotEndsItQuickly) {
  start(R"({"crowd": 3000, "filler": 400})");
  ClaudeDesktop claude(ax_, systemClock());
  const pid_t victim = pid_;
  std::atomic<bool> reading{true};
  bool killedWhileReading = false;
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    killedWhileReading = reading.load();
    ::kill(victim, SIGKILL);
  });
  const auto began = std::chrono::steady_clock::now();
  within(Seconds(10), [&] {
    try {
      const AXNode root = claude.tree();
      EXPECT_LT(root.all().size(), std::size_t{7000});  // whatever was read before it died
    } catch (const GuardError&) {
      // The application gone is a clear refusal too.
    }
    reading = false;
  });
  const double took = Seconds(std::chrono::steady_clock::now() - began).count();
  killer.join();
  EXPECT_LT(took, 5.0);
  EXPECT_TRUE(killedWhileReading);  // the window is large enough to take longer than that
  // The reader stays usable: the bus answers and the dead browser is no longer listed.
  EXPECT_TRUE(
      waitUntil([&] { return ax_.runningApplications(claude::kClaudeBundleIdentifier).empty(); },
                std::chrono::seconds(10)));
  EXPECT_TRUE(ax_.isProcessTrusted());
  // The old connector reads nothing, quickly; a new one says Claude is not running.
  const AXNode gone = within(Seconds(10), [&] { return claude.tree(); });
  EXPECT_TRUE(gone.children.empty());
  try {
    ClaudeDesktop again(ax_, systemClock());
    ADD_FAILURE() << "a dead browser was found again";
  } catch (const GuardError& e) {
    EXPECT_STREQ(e.what(), "Claude 데스크톱을 실행해주세요");
  }
}

}  // namespace
}  // namespace perivane::testing
