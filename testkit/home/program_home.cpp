/*
 * Creates a private folder tree and describes it as environment variables for child processes. The
 * folders exist once the constructor returns, so a child can be started straight away with
 * `environment()`. That map also carries the mark by which `processes` and `endLeftovers` later
 * find the children again.
 */
#include "testkit/home/program_home.hpp"

#include <filesystem>

#include "testkit/base/files.hpp"
#include "testkit/process/leftovers.hpp"

namespace perivane::testing {

// Members are initialised in the order the class declares them: `root_` and `options_` must stay
// ahead of `dataHome_`, which is computed from both.
ProgramHome::ProgramHome(Options options)
    : options_(std::move(options)), dataHome_(options_.dataHome.value_or(root_ / "data")) {
  for (const char* folder : {"home", "config", "cache", "state", "tmp"}) {
    std::filesystem::create_directories(root_ / folder);
  }
  std::filesystem::create_directories(dataHome_);
  std::filesystem::create_directories(codexHome());
  if (options_.runtime) {
    std::filesystem::create_directories(root_ / "runtime");
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
  }
}

void ProgramHome::writeState(const nlohmann::json& state) const {
  std::filesystem::create_directories(dataFolder());
  writeFile(stateFile(), state.dump(2));
}

nlohmann::json ProgramHome::readState() const {
  // With exceptions turned off, malformed text gives a discarded value, which is returned as null.
  nlohmann::json state = nlohmann::json::parse(readFile(stateFile()), nullptr, false);
  return state.is_discarded() ? nlohmann::json() : state;
}

Environment ProgramHome::environment() const {
  Environment environment{{options_.mark, root()},
                          {"HOME", home()},
                          {"XDG_CONFIG_HOME", root_ / "config"},
                          {"XDG_DATA_HOME", dataHome_},
                          {"XDG_CACHE_HOME", root_ / "cache"},
                          {"XDG_STATE_HOME", root_ / "state"},
                          {"CODEX_HOME", codexHome()},
                          {"TMPDIR", root_ / "tmp"}};
  if (options_.runtime) environment["XDG_RUNTIME_DIR"] = root_ / "runtime";
  // Listed as unset rather than left out, since an omitted name would keep the value this process
  // has.
  for (const char* name : {"WAYLAND_DISPLAY", "PERIVANE_SAFE_MODE", "DESKTOP_STARTUP_ID",
                           "XDG_ACTIVATION_TOKEN", "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER"}) {
    environment[name] = kUnset;
  }
  return environment;
}

std::vector<pid_t> ProgramHome::processes() const {
  return processesCarrying(tag());
}

void ProgramHome::endLeftovers(std::chrono::milliseconds grace) const {
  endProcesses(processes(), grace);
}

}  // namespace perivane::testing
