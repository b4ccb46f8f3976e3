// Where the window goes: the panel's 620 x 780 where the screen has room, otherwise what the
// screen's available area allows, frame and all inside it.

#include "app/shell/panel_window.hpp"

#include <gtest/gtest.h>

namespace perivane::app {
namespace {

TEST(PanelGeometryTest, TheWholeWindowLiesInsideTheAvailableArea) {
  struct Case {
    const char* what;
    QRect available;
    QMargins frame;
    QRect window;
  };
  const Case cases[] = {
      {"room enough", QRect(0, 0, 1280, 1024), QMargins(), QRect(330, 122, 620, 780)},
      {"room enough, framed", QRect(0, 0, 1920, 1080), QMargins(1, 37, 1, 1),
       QRect(650, 168, 620, 780)},
      {"1366 x 768, no panel or frame", QRect(0, 0, 1366, 768), QMargins(),
       QRect(373, 0, 620, 768)},
      {"1366 x 768 under a top bar, framed", QRect(0, 32, 1366, 736), QMargins(0, 37, 0, 0),
       QRect(373, 69, 620, 699)},
      {"1366 x 768 at 200 %", QRect(0, 0, 683, 384), QMargins(), QRect(31, 0, 620, 384)},
      {"1920 x 1080 at 150 %, a bottom panel", QRect(0, 0, 1280, 688), QMargins(),
       QRect(330, 0, 620, 688)},
      {"a second screen to the right", QRect(1920, 0, 1024, 600), QMargins(2, 30, 2, 2),
       QRect(2122, 30, 620, 568)},
      {"narrower than the panel", QRect(0, 0, 600, 800), QMargins(), QRect(0, 10, 600, 780)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QRect window = panelGeometry(c.available, c.frame);
    EXPECT_EQ(window, c.window);
    EXPECT_TRUE(c.available.contains(window.marginsAdded(c.frame)));
  }
}

}  // namespace
}  // namespace perivane::app
