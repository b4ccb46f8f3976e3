// The status item and the window, seen from outside the program: through the fake desktop's
// tray watcher and through the X server.
#include <gtest/gtest.h>

#include "app/tray/tray_support.hpp"

namespace perivane::testing {
namespace {

json policy(bool enabled) {
  return {{"enabled", enabled},
          {"stopRemaining", 20},
          {"switchModels", false},
          {"rules", json::array()}};
}

json stateWith(bool codex, bool claude) {
  return {{"codex", policy(codex)},
          {"claude", policy(claude)},
          {"selected", json::array()},
          {"pending", json::object()}};
}

TEST(TrayTest, TheItemRegistersAndItsClickShowsAndHidesTheWindow) {
  TraySession tray;
  auto app = tray.home.launch();
  const auto item = tray.desktop.waitForItem();
  ASSERT_TRUE(item) << app->errors();

  const json props = tray.desktop.properties(*item);
  EXPECT_EQ(props["Title"], "Perivane");
  EXPECT_EQ(props["Id"], "Perivane");
  EXPECT_EQ(props["Status"], "Active");
  EXPECT_EQ(props["ToolTip"]["title"], kToolTip);
  EXPECT_EQ(props["ItemIsMenu"], false);
  ASSERT_FALSE(props["IconPixmap"].empty());
  for (const json& pixmap : props["IconPixmap"]) {
    EXPECT_EQ(pixmap["bytes"], 4 * pixmap["width"].get<int>() * pixmap["height"].get<int>());
  }

  // Open at launch: 620 x 780, fixed, centred on the 1280 x 1024 screen, in front.
  const auto window = shownWindowOf(app->pid());
  ASSERT_TRUE(window) << describeWindows();
  const json shown = windowState(*window);
  EXPECT_EQ(shown["width"], 620);
  EXPECT_EQ(shown["height"], 780);
  EXPECT_EQ(shown["minWidth"], 620);
  EXPECT_EQ(shown["maxWidth"], 620);
  EXPECT_EQ(shown["minHeight"], 780);
  EXPECT_EQ(shown["maxHeight"], 780);
  EXPECT_EQ(shown["x"], (1280 - 620) / 2);
  EXPECT_EQ(shown["y"], (1024 - 780) / 2);
  EXPECT_EQ(shown["top"], true);
  EXPECT_EQ(windowsOf(app->pid()).size(), 1u);

  ASSERT_EQ(tray.desktop.activate(*item)["ok"], true);
  EXPECT_TRUE(waitForMapped(*window, false));
  ASSERT_EQ(tray.desktop.activate(*item)["ok"], true);
  EXPECT_TRUE(waitForMapped(*window, true));
  EXPECT_EQ(windowState(*window)["top"], true);

  // Covered by another window it still counts as shown: a click hides it, the next one brings
  // it back in front.
  Child cover({kProbe, "cover", "300", "100", "700", "850"},
              lineOptions({}, tray.home.root() + "/cover.err"));
  const json covering = json::parse(cover.readLine(kDeadline));
  ASSERT_TRUE(covering.contains("window"));
  ASSERT_TRUE(waitUntil([&] { return windowState(*window)["top"] == false; }, kDeadline));
  ASSERT_EQ(tray.desktop.activate(*item)["ok"], true);
  EXPECT_TRUE(waitForMapped(*window, false));
  ASSERT_EQ(tray.desktop.activate(*item)["ok"], true);
  EXPECT_TRUE(waitForMapped(*window, true));
  EXPECT_TRUE(waitUntil([&] { return windowState(*window)["top"] == true; }, kDeadline));

  // Closing hides it while the tray shows the item; the item brings the same window back.
  EXPECT_EQ(closeWindow(*window), "hidden");
  EXPECT_TRUE(app->running());
  ASSERT_EQ(tray.desktop.activate(*item)["ok"], true);
  EXPECT_TRUE(waitForMapped(*window, true));
  EXPECT_EQ(windowsOf(app->pid()), std::vector<unsigned long>{*window});
}

TEST(TrayTest, ThePictureShowsWhetherControlIsOnAndSafeModeKeepsItOff) {
  struct Case {
    const char* what;
    json state;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    bool on;
  };
  const Case cases[] = {
      {"both off", stateWith(false, false), {}, {}, false},
      {"Codex on", stateWith(true, false), {}, {}, true},
      {"Claude on", stateWith(false, true), {}, {}, true},
      {"--safe-mode", stateWith(true, true), {"--safe-mode"}, {}, false},
      {"PERIVANE_SAFE_MODE=1", stateWith(true, false), {}, {{"PERIVANE_SAFE_MODE", "1"}}, false},
      {"PERIVANE_SAFE_MODE=0", stateWith(true, false), {}, {{"PERIVANE_SAFE_MODE", "0"}}, true},
  };
  std::map<bool, std::set<std::string>> pictures;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraySession tray;
    tray.home.writeState(c.state);
    const std::string before = readFile(tray.home.stateFile());
    auto app = tray.home.launch(c.arguments, c.environment);
    const auto item = tray.desktop.waitForItem();
    ASSERT_TRUE(item) << app->errors();
    const std::string picture = tray.desktop.picture(*item);
    ASSERT_FALSE(picture.empty());
    pictures[c.on].insert(picture);
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(kDeadline), 0);
    // Safe mode turns control off in memory only.
    EXPECT_EQ(readFile(tray.home.stateFile()), before);
  }
  ASSERT_EQ(pictures[false].size(), 1u);
  ASSERT_EQ(pictures[true].size(), 1u);
  EXPECT_NE(*pictures[false].begin(), *pictures[true].begin());
}

TEST(TrayTest, TheMenuListsTheWindowAndQuitAndOpensTheWindow) {
  TraySession tray;
  auto app = tray.home.launch();
  const auto item = tray.desktop.waitForItem();
  ASSERT_TRUE(item) << app->errors();
  const auto window = shownWindowOf(app->pid());
  ASSERT_TRUE(window) << describeWindows();
  const json menu = tray.desktop.command({{"cmd", "menu"}, {"item", *item}});
  ASSERT_EQ(menu["ok"], true) << menu.dump();
  std::vector<std::string> labels;
  for (const json& entry : menu["entries"]) labels.push_back(entry["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Perivane", "종료"}));

  EXPECT_EQ(closeWindow(*window), "hidden");
  EXPECT_EQ(tray.desktop.command({{"cmd", "click"}, {"item", *item}, {"label", "Perivane"}})["ok"],
            true);
  EXPECT_TRUE(waitForMapped(*window, true));
}

// A screen without room for 780 points, or scaled so that it has none: the window takes the
// height there is and lies wholly on the screen, so that its header and its settings menu can
// be reached.
TEST(TrayTest, TheWindowFitsSmallAndScaledScreens) {
  struct Case {
    const char* screen;
    const char* scale;
    int width;
    int height;
  };
  const Case cases[] = {
      {"1366x768x24", "1", 620, 768},
      {"1366x768x24", "2", 1240, 768},
      {"1920x1080x24", "1.5", 930, 1080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.screen) + " at " + c.scale);
    TraySession tray({}, c.screen);
    auto app = tray.home.launch({}, {{"QT_SCALE_FACTOR", c.scale}});
    const auto window = shownWindowOf(app->pid());
    ASSERT_TRUE(window) << describeWindows() << app->errors();
    const json shown = windowState(*window);
    const int screenWidth = std::stoi(c.screen);
    const int screenHeight = std::stoi(std::string(c.screen).substr(5));
    EXPECT_GE(shown["x"].get<int>(), 0) << shown.dump();
    EXPECT_GE(shown["y"].get<int>(), 0) << shown.dump();
    EXPECT_LE(shown["x"].get<int>() + shown["width"].get<int>(), screenWidth) << shown.dump();
    EXPECT_LE(shown["y"].get<int>() + shown["height"].get<int>(), screenHeight) << shown.dump();
    EXPECT_NEAR(shown["width"].get<int>(), c.width, 2) << shown.dump();
    EXPECT_NEAR(shown["height"].get<int>(), c.height, 2) << shown.dump();
    EXPECT_EQ(shown["minHeight"], shown["maxHeight"]);
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(kDeadline), 0);
  }
}

}  // namespace
}  // namespace perivane::testing
