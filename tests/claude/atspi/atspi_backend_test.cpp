// The accessibility backend over the real bus: trust, finding the application, the bulk read
// against a walk, and targets that hang, vanish or are missing.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "claude/atspi/standin_fixture.hpp"
#include "claude/claude_desktop.hpp"
#include "core/clock.hpp"
#include "core/guard_error.hpp"

namespace perivane::testing {
namespace {

using claude::ClaudeDesktop;
using Clock = std::chrono::steady_clock;

TEST(AtspiWithoutBus, AnswersWithThePermissionMessage) {
  TempDir dir;
  // No session bus at all, one whose socket is missing, and one that accepts and never answers.
  const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = dir / "silent";
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  for (const char* bus :
       {static_cast<const char*>(nullptr), "unix:path=/nonexistent/bus", "garbage"}) {
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus);
    claude::AtspiAccessibility ax;
    EXPECT_FALSE(ax.isProcessTrusted());
    ax.requestTrust();
    EXPECT_TRUE(ax.runningApplications(claude::kClaudeBundleIdentifier).empty());
    EXPECT_EQ(guardMessage([&] { ClaudeDesktop claude(ax, systemClock()); }),
              "Claude 연결: Perivane의 손쉬운 사용 권한이 필요합니다");
    const claude::Element app = ax.createApplication(1);
    EXPECT_FALSE(ax.copyAttributeValue(app, "AXRole"));
    EXPECT_NE(ax.performAction(app, "AXPress"), claude::kAXSuccess);
  }
  ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str());
  claude::AtspiAccessibility ax;
  const auto start = Clock::now();
  EXPECT_FALSE(ax.isProcessTrusted());
  EXPECT_LT(secondsSince(start), 10.0);
  ::close(silent);
}

TEST(AtspiBusLink, ADroppedLinkGivesItsDescriptorsBack) {
  DesktopSession desktop(DesktopSession::Options{/*display=*/false, /*busActivation=*/false});
  // The first link sets up what the D-Bus library keeps for the process.
  auto first = claude::BusLink::connect(desktop.address(), true, std::chrono::seconds(5));
  ASSERT_TRUE(first);
  const int descriptors = openDescriptorCount();
  for (int i = 0; i < 20; ++i) {
    auto link = claude::BusLink::connect(desktop.address(), true, std::chrono::seconds(5));
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetId", nullptr, "(s)", 5000));
  }
  // A dropped connection's socket may close a moment after the drop (the count before may still
  // hold one of an earlier connection); twenty kept ones would never be given back.
  EXPECT_TRUE(
      waitUntil([&] { return openDescriptorCount() <= descriptors; }, std::chrono::seconds(30)))
      << openDescriptorCount() << " descriptors, " << descriptors << " before";
}

TEST(AtspiTrust, FollowsTheAccessibilitySwitch) {
  AtspiSession session(false);
  claude::AtspiAccessibility ax;
  EXPECT_FALSE(ax.isProcessTrusted());
  EXPECT_EQ(guardMessage([&] { ClaudeDesktop claude(ax, systemClock()); }),
            "Claude 연결: Perivane의 손쉬운 사용 권한이 필요합니다");
  ClaudeDesktop::requestPermission(ax);
  EXPECT_TRUE(waitUntil([&] { return ClaudeDesktop::trusted(ax); }, std::chrono::seconds(120)));
  // Trusted, but nothing like Claude runs.
  EXPECT_EQ(guardMessage([&] { ClaudeDesktop claude(ax, systemClock()); }),
            "Claude 데스크톱을 실행해주세요");
}

class AtspiOnStandin : public StandinFixture {};

TEST_F(AtspiOnStandin, AChromiumWindowWithAnotherTitleIsNotClaude) {
  session_ = std::make_unique<AtspiSession>();
  session_->enableAccessibility();
  session_->startStandin(R"({"title": "Claude notes"})");
  // Wait until the browser shows on the bus with its window under the page's own title (the
  // page's static title is "Claude" until its script has set the configured one), then ask.
  ASSERT_TRUE(waitUntil(
      [&] {
        auto apps = ax_.createApplication(session_->standin().pid());
        auto children = ax_.copyAttributeValue(apps, "AXChildren");
        if (!children) return false;
        for (const claude::Element& window : std::get<std::vector<claude::Element>>(*children)) {
          const auto title = ax_.copyAttributeValue(window, "AXTitle");
          if (title && std::holds_alternative<std::string>(*title) &&
              std::get<std::string>(*title) == "Claude notes") {
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(120)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(ax_.runningApplications(claude::kClaudeBundleIdentifier).empty());
  EXPECT_TRUE(ax_.runningApplications("org.example.other").empty());
}

TEST_F(AtspiOnStandin, TheStandInCountsAsClaudeOnlyWithItsSwitch) {
  start();  // found: the fixture sets the switch
  // Without the switch exactly "1" when the backend is made, the same page is no Claude: any
  // local page could otherwise pose as Claude and receive its keystrokes.
  for (const char* value :
       {static_cast<const char*>(nullptr), "", "0", "true", "yes", " 1", "11"}) {
    ScopedEnv off("PERIVANE_CLAUDE_STANDIN", value);
    claude::AtspiAccessibility plain;
    EXPECT_TRUE(plain.runningApplications(claude::kClaudeBundleIdentifier).empty())
        << (value ? value : "(unset)");
    EXPECT_EQ(guardMessage([&] { ClaudeDesktop claude(plain, systemClock()); }),
              "Claude 데스크톱을 실행해주세요");
  }
  // The switch is read once, when the backend is made.
  std::optional<claude::AtspiAccessibility> before;
  {
    ScopedEnv off("PERIVANE_CLAUDE_STANDIN", nullptr);
    before.emplace();
  }
  EXPECT_TRUE(before->runningApplications(claude::kClaudeBundleIdentifier).empty());
  claude::AtspiAccessibility after;
  EXPECT_EQ(after.runningApplications(claude::kClaudeBundleIdentifier),
            std::vector<int>{session_->standin().pid()});
}

TEST_F(AtspiOnStandin, AStoppedClaudeIsFoundAndReadsAsAnEmptyWindow) {
  start();
  ASSERT_FALSE(ClaudeDesktop(ax_, systemClock()).scan().empty());
  session_->standin().signal(SIGSTOP);
  // Found but not answering: by the backend that knew it, and by one that meets it stopped.
  claude::AtspiAccessibility fresh;
  for (claude::AtspiAccessibility* ax : {&ax_, &fresh}) {
    const auto start = Clock::now();
    EXPECT_EQ(ax->runningApplications(claude::kClaudeBundleIdentifier),
              std::vector<int>{session_->standin().pid()});
    ClaudeDesktop claude(*ax, systemClock());
    EXPECT_EQ(guardMessage([&] { claude.quota(std::nullopt); }),
              "Claude Code 하단 Usage 표시가 필요합니다");
    EXPECT_EQ(guardMessage([&] { claude.scan(); }), "Claude Code 작업 사이드바를 열어주세요");
    // Every request is bounded by its time-out; a stopped Claude costs a few of them.
    EXPECT_LT(secondsSince(start), 20.0);
  }
  // Without the switch, the stopped stand-in is no Claude at all.
  {
    ScopedEnv off("PERIVANE_CLAUDE_STANDIN", nullptr);
    claude::AtspiAccessibility plain;
    EXPECT_EQ(guardMessage([&] { ClaudeDesktop claude(plain, systemClock()); }),
              "Claude 데스크톱을 실행해주세요");
  }
  session_->standin().signal(SIGCONT);
  ClaudeDesktop again(fresh, systemClock());
  EXPECT_TRUE(waitUntil(
      [&] {
        try {
          return !again.scan().empty();
        } catch (const GuardError&) {
          return false;
        }
      },
      std::chrono::seconds(20)));
}

TEST_F(AtspiOnStandin, BulkReadEqualsTheWalkAtAFractionOfTheRequests) {
  start(R"({"filler": 40})");
  // Chromium's bulk read lists only the objects it has already made for the bus; a first read of
  // a fresh page fills the rest in one by one.
  snapshot(ax_, app_);
  // A read that runs into its time-out (a loaded machine) leaves its field empty in one of the
  // two copies; without one they are equal. Read pairs until a pair is equal.
  Seen bulk, walk;
  std::uint64_t bulkRequests = 0, walkRequests = 0;
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto before = ax_.requestCount();
        bulk = snapshot(ax_, app_);
        const auto middle = ax_.requestCount();
        walk = readSeen(ax_, app_);
        bulkRequests = middle - before;
        walkRequests = ax_.requestCount() - middle;
        return bulk == walk;
      },
      std::chrono::seconds(120)))
      << "bulk:\n"
      << dump(bulk) << "walk:\n"
      << dump(walk);
  EXPECT_GT(bulk.size(), 150u);
  // Chromium leaves some objects out of its bulk list now and then (they are then read one by
  // one), so only a clear saving is required here; the benchmark gives the usual figure.
  EXPECT_LT(bulkRequests * 2, walkRequests);

  // What the connector builds is the same either way.
  WalkOnly walking(ax_);
  ClaudeDesktop viaBulk(ax_, systemClock());
  ClaudeDesktop viaWalk(walking, systemClock());
  std::vector<Job> byBulk, byWalk;
  EXPECT_TRUE(waitUntil(
      [&] {
        try {
          byBulk = viaBulk.scan();
          byWalk = viaWalk.scan();
          return byBulk == byWalk;
        } catch (const GuardError&) {
          return false;  // a window read empty
        }
      },
      std::chrono::seconds(120)));
  EXPECT_EQ(byBulk.size(), 2u);
}

TEST_F(AtspiOnStandin, AHungTargetEndsTheSnapshotWithinItsTimeOuts) {
  start();
  ClaudeDesktop claude(ax_, systemClock());
  ASSERT_FALSE(claude.scan().empty());
  session_->standin().signal(SIGSTOP);
  // Without the short per-call time-outs a hung target holds each call for the bus's own 25 s;
  // the bound only tells the two apart, with room for a loaded machine.
  constexpr double kWellBelowBusTimeout = 20.0;
  for (claude::Accessibility* via : {static_cast<claude::Accessibility*>(&ax_)}) {
    (void)via;
    const auto start = Clock::now();
    const claude::AXNode root = claude.tree();
    EXPECT_LT(secondsSince(start), kWellBelowBusTimeout);
    EXPECT_TRUE(root.children.empty());
    EXPECT_EQ(root.role, "");
  }
  EXPECT_EQ(guardMessage([&] { claude.scan(); }), "Claude Code 작업 사이드바를 열어주세요");
  // A walk without the bulk read is bounded the same way.
  WalkOnly walking(ax_);
  const auto start = Clock::now();
  const Seen seen = readSeen(walking, app_);
  EXPECT_LT(secondsSince(start), kWellBelowBusTimeout);
  EXPECT_TRUE(seen.children.empty());
  session_->standin().signal(SIGCONT);
  EXPECT_TRUE(waitUntil([&] { return !claude.scan().empty(); }, std::chrono::seconds(120)));
}

TEST_F(AtspiOnStandin, AVanishedTargetGivesEmptyReadsAndFailedActions) {
  start();
  ClaudeDesktop claude(ax_, systemClock());
  const claude::AXNode before = claude.tree();
  const claude::AXNode* send = nullptr;
  for (const claude::AXNode* n : before.all())
    if (n->label == "Send") send = n;
  ASSERT_NE(send, nullptr);
  session_->stopStandin();
  const auto start = Clock::now();
  const claude::AXNode after = claude.tree();
  EXPECT_LT(secondsSince(start), 10.0);
  EXPECT_TRUE(after.children.empty());
  EXPECT_EQ(guardMessage([&] { claude.press(*send); }),
            "Claude 컨트롤을 실행하지 못했습니다: Send");
  EXPECT_NE(ax_.setAttributeValue(send->element, "AXValue", "x"), claude::kAXSuccess);
}

}  // namespace
}  // namespace perivane::testing
