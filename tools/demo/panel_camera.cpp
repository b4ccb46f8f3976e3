#include "panel_camera.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/base/test_support.hpp"
#include "testkit/process/run.hpp"

namespace perivane::demo {

namespace {

using nlohmann::json;

const std::string kProbe = std::string(PERIVANE_TOOLS_DIR) + "/x11-probe";
constexpr int kLooks = 12;
constexpr auto kBetweenLooks = std::chrono::milliseconds(250);

}  // namespace

PanelCamera::PanelCamera(std::string display, pid_t program, std::string folder)
    : display_(std::move(display)), program_(program), folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
}

std::optional<unsigned long> PanelCamera::window() {
  const auto probe = [&](const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{kProbe};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result =
        testing::runProcess(argv, {{"DISPLAY", display_}}, std::chrono::seconds(30));
    return json::parse(result.out, nullptr, false);
  };
  const json found = probe({"find", "Perivane", std::to_string(program_)});
  if (!found.is_object() || !found.contains("windows")) {
    problem_ = "the display did not answer";
    return std::nullopt;
  }
  // The newest shown one: the panel window is the program's only window with this title.
  for (auto it = found["windows"].rbegin(); it != found["windows"].rend(); ++it) {
    const unsigned long id = it->get<unsigned long>();
    const json state = probe({"state", std::to_string(id)});
    if (state.is_object() && state.value("mapped", false)) return id;
  }
  problem_ = "the window is not shown";
  return std::nullopt;
}

std::optional<std::string> PanelCamera::take(const std::string& name,
                                             const std::function<void()>& between) {
  const std::optional<unsigned long> id = window();
  if (!id) return std::nullopt;
  const std::string file = folder_ + "/" + name + ".png";
  const std::string look = folder_ + "/" + name + ".look.png";
  std::string previous;
  for (int attempt = 0; attempt < kLooks; ++attempt) {
    if (attempt > 0) {
      if (between) between();
      std::this_thread::sleep_for(kBetweenLooks);
    }
    const auto result = testing::runProcess({kProbe, "capture", std::to_string(*id), look},
                                            {{"DISPLAY", display_}}, std::chrono::seconds(30));
    if (result.exitCode != 0) {
      problem_ = result.out + result.err;
      return std::nullopt;
    }
    std::string picture = testing::readFile(look);
    // The window is drawn by now once two looks in a row agree.
    if (picture == previous) break;
    previous = std::move(picture);
  }
  std::filesystem::rename(look, file);
  return file;
}

}  // namespace perivane::demo
