#pragma once

// One private desktop and one QApplication for the whole test program: Qt allows a single
// application object per process and picks its tray protocol once, so every test here shares
// them. The fake desktop's watcher is there from the start.

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "testkit/base/test_support.hpp"
#include "testkit/desktop/desktop_session.hpp"
#include "testkit/peers/fake_desktop.hpp"

namespace perivane::testing {

class ShellEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    session_ = std::make_unique<DesktopSession>(DesktopSession::Options{true, false});
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "app_shell_tests";
    static char* argv[] = {name, nullptr};
    QApplication::setApplicationName("Perivane");
    application_ = std::make_unique<QApplication>(argc, argv);
    desktop_ = std::make_unique<FakeDesktop>(folder_.path(), std::vector<std::string>{}, pump);
  }
  void TearDown() override {
    desktop_.reset();
    application_.reset();
    session_.reset();
  }

  static void pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }
  static FakeDesktop& desktop() { return *instance().desktop_; }
  static ShellEnvironment& instance();

 private:
  TempDir folder_;
  std::unique_ptr<DesktopSession> session_;
  std::unique_ptr<QApplication> application_;
  std::unique_ptr<FakeDesktop> desktop_;
};

// Waits for a condition while the event loop keeps running.
inline bool pumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    ShellEnvironment::pump();
  }
}

}  // namespace perivane::testing
