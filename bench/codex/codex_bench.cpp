// Conversation-state mapping against simdjson's own DOM parse of the same bytes, and the cost
// of one app-server exchange beyond the tool's own start-up.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "codex/app_server.hpp"
#include "codex/conversation_generator.hpp"
#include "codex/conversation_state.hpp"
#include "codex/message.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace {

using perivane::codex::Message;

const simdjson::padded_string& state() {
  static const simdjson::padded_string bytes(
      perivane::bench::generateConversationState(60 * 1024 * 1024));
  return bytes;
}

long statusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Peak resident memory from here on: the kernel's high-water mark is reset to the present.
void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

void reportMemory(benchmark::State& state, long residentBefore) {
  const long peak = statusKilobytes("VmHWM:");
  state.counters["input_MB"] = static_cast<double>(::state().size()) / 1e6;
  state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1024.0;
  state.counters["peak_over_start_MB"] = static_cast<double>(peak - residentBefore) / 1024.0;
}

}  // namespace

static void BM_SimdjsonDomParse(benchmark::State& run) {
  const auto& bytes = state();
  simdjson::dom::parser parser;
  resetPeak();
  const long before = statusKilobytes("VmRSS:");
  for (auto _ : run) {
    simdjson::dom::element root;
    if (parser.parse(bytes).get(root)) run.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * bytes.size()));
  reportMemory(run, before);
}

static void BM_ParseJob(benchmark::State& run) {
  const auto& bytes = state();
  resetPeak();
  const long before = statusKilobytes("VmRSS:");
  for (auto _ : run) {
    const Message message = Message::parsePadded(bytes.data(), bytes.size());
    const auto job = perivane::codex::parseJob("conv-bench", message);
    if (job.status != "inProgress" || !job.active) run.SkipWithError("wrong job");
    benchmark::DoNotOptimize(job);
  }
  run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * bytes.size()));
  reportMemory(run, before);
}

BENCHMARK(BM_SimdjsonDomParse)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ParseJob)->Unit(benchmark::kMillisecond)->MinTime(2);

namespace {

// A home whose ~/.local/bin/codex is the scripted fake, answering the usage read at once.
struct FakeHome {
  perivane::testing::TempDir dir;
  perivane::testing::ScopedEnv home{"HOME", dir.path().c_str()};
  perivane::testing::ScopedEnv script{"FAKE_CODEX_SCENARIO", (dir / "scenario.json").c_str()};
  explicit FakeHome(const char* scenario) {
    std::filesystem::create_directories(dir / ".local/bin");
    std::filesystem::create_symlink(std::string(PERIVANE_TOOLS_DIR) + "/fake-codex",
                                    dir / ".local/bin/codex");
    perivane::testing::writeFile(dir / "scenario.json", scenario);
  }
};

}  // namespace

// The fake's own start-up: it reads its script and leaves before reading any input.
static void BM_FakeToolStartAndExit(benchmark::State& run) {
  FakeHome home(R"({"onStart": [{"exit": 0}]})");
  const std::string path = home.dir / ".local/bin/codex";
  for (auto _ : run) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("app-server"), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) != 0) {
      run.SkipWithError("spawn failed");
    }
    posix_spawn_file_actions_destroy(&actions);
    waitpid(pid, nullptr, 0);
  }
}

static void BM_CodexRpcExchange(benchmark::State& run) {
  FakeHome home(R"({"on": {"account/rateLimits/read": [{"respond": {"rateLimits": {}}}]}})");
  for (auto _ : run) {
    const Message result = perivane::codex::codexRPC("account/rateLimits/read");
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK(BM_FakeToolStartAndExit)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_CodexRpcExchange)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();

BENCHMARK_MAIN();
