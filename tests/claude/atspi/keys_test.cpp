// Synthesised keys go to whatever window holds the keyboard focus of the display. With another
// application's window holding it, the connector must send none: not the prompt, not a
// Backspace, not an Escape, and the operation fails instead. The other window is a small X client
// (tools/key_recorder) that keeps the focus and reports every key that reaches it.

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include "claude/atspi/atspi_internal.hpp"
#include "claude/atspi/standin_fixture.hpp"
#include "claude/claude_desktop.hpp"
#include "core/clock.hpp"
#include "core/guard_error.hpp"

namespace perivane::testing {
namespace {

using claude::AXNode;
using claude::ClaudeDesktop;

constexpr unsigned kKeysymF12 = 0xffc9;

// Another application's window: takes the keyboard focus when it starts and keeps it.
class KeyRecorder {
 public:
  KeyRecorder() {
    ChildOptions options;
    options.report = Stream::pipe();
    options.grace = std::chrono::seconds(3);
    process_ = Child({std::string(PERIVANE_TOOLS_DIR) + "/key-recorder", "3"}, options);
    if (nextLine() != "focused") throw std::runtime_error("no focus");
  }

  // The keys that reached the window before `marker`, once the marker has arrived. Key events
  // reach a window in the order they were made, so nothing sent earlier is still on its way.
  std::vector<std::string> keysBefore(const std::string& marker) {
    std::vector<std::string> keys;
    for (;;) {
      const std::string line = nextLine();
      if (line == "key " + marker) return keys;
      if (line.starts_with("key ")) keys.push_back(line.substr(4));
    }
  }

 private:
  std::string nextLine() { return process_.readLine(std::chrono::seconds(90), nullptr, 3); }

  Child process_;
};

class KeysOnStandin : public StandinFixture {
 protected:
  void start(const std::string& stateJson) {
    StandinFixture::start(stateJson);
    a11y_ = session_->accessibilityLink();
  }

  // Whether the stand-in's window is the active one, as it tells the bus.
  bool windowActive() {
    const auto* app = claude::atspi_detail::unwrap(app_);
    claude::Variant children = a11y_->call(app->bus, app->path, "org.a11y.atspi.Accessible",
                                           "GetChildren", nullptr, "(a(so))", 2000);
    if (!children) return false;
    claude::Variant first(g_variant_get_child_value(children.get(), 0));
    if (g_variant_n_children(first.get()) == 0) return false;
    const gchar* name = nullptr;
    const gchar* window = nullptr;
    g_variant_get_child(first.get(), 0, "(&s&o)", &name, &window);
    claude::Variant state = a11y_->call(app->bus, window, "org.a11y.atspi.Accessible", "GetState",
                                        nullptr, "(au)", 2000);
    if (!state) return false;
    claude::Variant words(g_variant_get_child_value(state.get(), 0));
    return claude::atspi_detail::stateHas(words.get(), ATSPI_STATE_ACTIVE);
  }

  // A key of the test's own, to the window holding the focus.
  void sendMarker() {
    a11y_->call("org.a11y.atspi.Registry", "/org/a11y/atspi/registry/deviceeventcontroller",
                "org.a11y.atspi.DeviceEventController", "GenerateKeyboardEvent",
                g_variant_new("(isu)", static_cast<gint32>(kKeysymF12), "",
                              static_cast<guint32>(ATSPI_KEY_SYM)),
                nullptr, 5000);
  }

  const AXNode* firstWhere(const AXNode& root, const std::function<bool(const AXNode&)>& match) {
    for (const AXNode* n : root.all())
      if (match(*n)) return n;
    return nullptr;
  }

  std::unique_ptr<claude::BusLink> a11y_;
};

TEST_F(KeysOnStandin, ResumeTypesNothingWhileAnotherWindowHoldsTheFocus) {
  start(R"({"tasks": [{"title": "작업 A", "messages": ["Fix it"]},
                      {"title": "작업 B", "messages": ["Write tests"]}], "current": 1})");
  ClaudeDesktop claude(ax_, systemClock());
  const std::vector<Job> jobs = claude.scan();
  ASSERT_EQ(jobs.size(), 2u);
  ASSERT_TRUE(windowActive());

  {
    // The user switches to another application before the resume types.
    KeyRecorder other;
    ASSERT_TRUE(waitUntil([&] { return !windowActive(); }, std::chrono::seconds(90)));
    EXPECT_EQ(guardMessage([&] { claude.resume(jobs[0]); }), "Claude 재개 요청 입력 실패");
    sendMarker();
    EXPECT_EQ(other.keysBefore("F12"), std::vector<std::string>{});
    // The navigation happened, but Claude's field got nothing either, and nothing was sent.
    const Seen* prompt = find("Prompt");
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->value, "");
    EXPECT_NE(find("작업 A, rename session"), nullptr);
    EXPECT_FALSE(claude.scan()[0].active);
  }

  // Back in Claude's window, the same resume goes through.
  ASSERT_TRUE(waitUntil([&] { return windowActive(); }, std::chrono::seconds(90)));
  claude.resume(jobs[0]);
  EXPECT_TRUE(waitUntil([&] { return claude.scan()[0].active; }, std::chrono::seconds(90)));
}

TEST_F(KeysOnStandin, ClosingAMenuSendsNoEscapeWhileAnotherWindowHoldsTheFocus) {
  start(R"({"tasks": [{"title": "작업 A", "messages": ["Fix it"]}]})");
  ClaudeDesktop claude(ax_, systemClock());
  const auto isMenu = [](const AXNode& n) { return n.role == "AXMenu"; };
  const AXNode before = claude.tree();
  const AXNode* picker =
      firstWhere(before, [](const AXNode& n) { return n.label.starts_with("Model:"); });
  ASSERT_NE(picker, nullptr);
  claude.press(*picker);
  ASSERT_TRUE(waitUntil([&] { return firstWhere(claude.tree(), isMenu) != nullptr; },
                        std::chrono::seconds(90)));

  {
    KeyRecorder other;
    ASSERT_TRUE(waitUntil([&] { return !windowActive(); }, std::chrono::seconds(90)));
    claude.dismissMenu();
    sendMarker();
    EXPECT_EQ(other.keysBefore("F12"), std::vector<std::string>{});
    EXPECT_NE(firstWhere(claude.tree(), isMenu), nullptr);  // left open rather than guessed at
  }

  ASSERT_TRUE(waitUntil([&] { return windowActive(); }, std::chrono::seconds(90)));
  claude.dismissMenu();
  EXPECT_TRUE(waitUntil([&] { return firstWhere(claude.tree(), isMenu) == nullptr; },
                        std::chrono::seconds(90)));
}

}  // namespace
}  // namespace perivane::testing
