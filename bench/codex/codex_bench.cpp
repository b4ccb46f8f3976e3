// Reading a conversation-state frame of 63-64 MiB into its task, for each shape a state may take,
// against simdjson's own DOM parse of the same bytes into a reused document; with the peak
// resident size each adds. And the cost of one app-server exchange beyond the tool's own start-up.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "codex/app_server.hpp"
#include "codex/child_process.hpp"
#include "codex/conversation_generator.hpp"
#include "codex/conversation_state.hpp"
#include "codex/frame_reader.hpp"
#include "codex/ipc.hpp"
#include "codex/message.hpp"
#include "testkit/base/test_support.hpp"

namespace {

using perivane::bench::StateShape;
using perivane::codex::Message;

const simdjson::padded_string& frame(StateShape shape) {
  static std::map<StateShape, simdjson::padded_string> frames;
  auto found = frames.find(shape);
  if (found == frames.end()) {
    found = frames
                .emplace(shape, simdjson::padded_string(perivane::bench::generateSnapshotFrame(
                                    shape, perivane::codex::kMaxFrameBytes)))
                .first;
  }
  return found->second;
}

// The text-heavy frame with a text cut inside an emoji near its end, as a JavaScript peer writes
// it: the message parser refuses such text as it stands.
const simdjson::padded_string& frameWithALoneSurrogate() {
  static const simdjson::padded_string bytes = [] {
    const auto& plain = frame(StateShape::textHeavy);
    std::string text(plain.data(), plain.size());
    const auto at = text.rfind("\"text\":\"");
    if (at == std::string::npos) throw std::runtime_error("no text in the state");
    text.insert(at + 8, "\\ud83d");
    return simdjson::padded_string(text);
  }();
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

void reportMemory(benchmark::State& run, std::size_t frameBytes, long residentBefore) {
  const long peak = statusKilobytes("VmHWM:");
  const double frameMB = static_cast<double>(frameBytes) / 1e6;
  const double overStartMB = static_cast<double>(peak - residentBefore) * 1024.0 / 1e6;
  run.counters["frame_MB"] = frameMB;
  run.counters["peak_over_start_MB"] = overStartMB;
  run.counters["peak_over_frame"] = overStartMB / frameMB;
  run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * frameBytes));
}

// The task that the message handling stores for a snapshot frame.
perivane::Job readJob(const simdjson::padded_string& bytes) {
  const Message message = perivane::codex::readFrameBody(std::string_view(bytes));
  const Message params = message.object("params");
  return perivane::codex::parseJob(params.text("conversationId").value_or(""),
                                   params.object("change").object("conversationState"));
}

void BM_DomParseReusedDocument(benchmark::State& run, StateShape shape) {
  const auto& bytes = frame(shape);
  simdjson::dom::parser parser;
  resetPeak();
  const long before = statusKilobytes("VmRSS:");
  // The document is reused from the first parse on: the timed parses fault in no fresh pages.
  simdjson::dom::element root;
  if (parser.parse(bytes).get(root)) run.SkipWithError("parse failed");
  for (auto _ : run) {
    if (parser.parse(bytes).get(root)) run.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  reportMemory(run, bytes.size(), before);
}

void readFrames(benchmark::State& run, const simdjson::padded_string& bytes) {
  resetPeak();
  const long before = statusKilobytes("VmRSS:");
  for (auto _ : run) {
    const perivane::Job job = readJob(bytes);
    if (job.id != "conv-bench" || job.status != "inProgress" || !job.active) {
      run.SkipWithError("wrong job");
    }
    benchmark::DoNotOptimize(job);
  }
  reportMemory(run, bytes.size(), before);
}

void BM_ReadSnapshotFrame(benchmark::State& run, StateShape shape) {
  readFrames(run, frame(shape));
}

void BM_ReadSnapshotFrameWithALoneSurrogate(benchmark::State& run) {
  readFrames(run, frameWithALoneSurrogate());
}

// Each shape's DOM parse beside its read, so that the two meet the same load.
const bool registered = [] {
  const std::pair<const char*, StateShape> shapes[] = {
      {"text_heavy", StateShape::textHeavy},
      {"value_dense", StateShape::valueDense},
      {"deeply_nested", StateShape::deeplyNested},
      {"one_huge_string", StateShape::oneHugeString}};
  for (const auto& [name, shape] : shapes) {
    benchmark::RegisterBenchmark((std::string("BM_DomParseReusedDocument/") + name).c_str(),
                                 BM_DomParseReusedDocument, shape)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2);
    benchmark::RegisterBenchmark((std::string("BM_ReadSnapshotFrame/") + name).c_str(),
                                 BM_ReadSnapshotFrame, shape)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2);
  }
  return true;
}();

}  // namespace

BENCHMARK(BM_ReadSnapshotFrameWithALoneSurrogate)->Unit(benchmark::kMillisecond)->MinTime(2);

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

// The fake's own start-up, through the same start and clean-up as an exchange: started, it
// reads its script and writes one line at once; the clock stops when that line has been read
// and the tool ended and reaped.
static void BM_FakeToolStartUp(benchmark::State& run) {
  FakeHome home(R"({"onStart": [{"write": "ready\n"}]})");
  const std::string path = home.dir / ".local/bin/codex";
  char byte = 0;
  for (auto _ : run) {
    perivane::codex::ChildProcess tool(path, {"app-server"}, std::chrono::milliseconds(1000));
    pollfd ready{tool.output(), POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1 || ::read(tool.output(), &byte, 1) != 1) {
      run.SkipWithError("no start-up line");
    }
  }
}

static void BM_CodexRpcExchange(benchmark::State& run) {
  FakeHome home(R"({"on": {"account/rateLimits/read": [{"respond": {"rateLimits": {}}}]}})");
  for (auto _ : run) {
    const Message result = perivane::codex::codexRPC("account/rateLimits/read");
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK(BM_FakeToolStartUp)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_CodexRpcExchange)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();

BENCHMARK_MAIN();
