// One snapshot of a 2,000-node stand-in window through the connector: with the bulk read, with
// the backend walking, and against a plain node-by-node libatspi walk of the same window, all in
// one run against one browser.

#include <atspi/atspi.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>

#include "claude/atspi/atspi_accessibility.hpp"
#include "claude/claude_desktop.hpp"
#include "core/clock.hpp"
#include "support/atspi_session.hpp"

namespace {

using namespace perivane;
using Steady = std::chrono::steady_clock;

// Hides the bulk hint, so that the same backend answers a snapshot by walking.
class WalkOnly final : public claude::Accessibility {
 public:
  explicit WalkOnly(claude::Accessibility& inner) : inner_(inner) {}
  bool isProcessTrusted() override { return inner_.isProcessTrusted(); }
  void requestTrust() override { inner_.requestTrust(); }
  std::vector<int> runningApplications(std::string_view id) override {
    return inner_.runningApplications(id);
  }
  claude::Element createApplication(int pid) override { return inner_.createApplication(pid); }
  void setMessagingTimeout(const claude::Element& e, double s) override {
    inner_.setMessagingTimeout(e, s);
  }
  std::optional<claude::AttributeValue> copyAttributeValue(const claude::Element& e,
                                                           std::string_view a) override {
    return inner_.copyAttributeValue(e, a);
  }
  int setAttributeValue(const claude::Element& e, std::string_view a, std::string_view v) override {
    return inner_.setAttributeValue(e, a, v);
  }
  int performAction(const claude::Element& e, std::string_view a) override {
    return inner_.performAction(e, a);
  }
  claude::Element systemWide() override { return inner_.systemWide(); }

 private:
  claude::Accessibility& inner_;
};

struct World {
  testing::AtspiSession session;
  claude::AtspiAccessibility ax;
  WalkOnly walking{ax};
  std::unique_ptr<claude::ClaudeDesktop> bulk;
  std::unique_ptr<claude::ClaudeDesktop> walk;
  std::size_t nodes = 0;

  World() {
    session.enableAccessibility();
    session.startStandin(R"({"filler": 880})");
    if (!testing::waitUntil(
            [&] { return !ax.runningApplications(claude::kClaudeBundleIdentifier).empty(); },
            std::chrono::seconds(30))) {
      throw std::runtime_error("stand-in not on the bus");
    }
    bulk = std::make_unique<claude::ClaudeDesktop>(ax, systemClock());
    walk = std::make_unique<claude::ClaudeDesktop>(walking, systemClock());
    testing::waitUntil(
        [&] {
          const std::size_t before = nodes;
          nodes = bulk->tree().all().size();
          return nodes > 1900 && nodes == before;
        },
        std::chrono::seconds(20));
    startWalker();
  }

  // libatspi shares no process with GIO's threads (its libdbus connection deadlocks against
  // them), so the plain walk runs in a helper process of this program, one walk per request.
  void startWalker() {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const std::string self = "/proc/self/exe";
    const std::string pid = std::to_string(session.standin().pid());
    const char* argv[] = {self.c_str(), "--plain-walk", pid.c_str(), nullptr};
    if (::posix_spawn(&walker, self.c_str(), &actions, nullptr, const_cast<char**>(argv),
                      environ) != 0)
      throw std::runtime_error("walker");
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    toWalker = toChild[1];
    fromWalker = fromChild[0];
  }
  // One plain walk in the helper: its wall time in seconds and the nodes it read.
  std::pair<double, std::size_t> plainWalk() {
    if (::write(toWalker, "w\n", 2) != 2) throw std::runtime_error("walker gone");
    const std::string line = testing::readLine(fromWalker, std::chrono::seconds(120));
    double seconds = 0;
    std::size_t nodes = 0;
    std::sscanf(line.c_str(), "%lf %zu", &seconds, &nodes);
    return {seconds, nodes};
  }
  ~World() {
    ::close(toWalker);
    ::close(fromWalker);
    int status = 0;
    ::waitpid(walker, &status, 0);
  }
  pid_t walker = -1;
  int toWalker = -1, fromWalker = -1;
};

World& world() {
  static World w;
  return w;
}

// A plain walk: name, description, role, text where the role carries text, the document address,
// then every child by index — what a straightforward client does.
std::size_t plainWalk(AtspiAccessible* node, int depth) {
  std::size_t count = 1;
  g_free(atspi_accessible_get_name(node, nullptr));
  g_free(atspi_accessible_get_description(node, nullptr));
  const AtspiRole role = atspi_accessible_get_role(node, nullptr);
  if (role == ATSPI_ROLE_STATIC || role == ATSPI_ROLE_PARAGRAPH || role == ATSPI_ROLE_ENTRY ||
      role == ATSPI_ROLE_LABEL) {
    if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
      g_free(atspi_text_get_text(text, 0, -1, nullptr));
      g_object_unref(text);
    }
  }
  if (role == ATSPI_ROLE_DOCUMENT_WEB) {
    if (AtspiDocument* doc = atspi_accessible_get_document_iface(node)) {
      g_free(atspi_document_get_document_attribute_value(doc, const_cast<gchar*>("URI"), nullptr));
      g_object_unref(doc);
    }
  }
  if (depth > 41) return count;
  const int children = atspi_accessible_get_child_count(node, nullptr);
  for (int i = 0; i < children && i < 800; ++i) {
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
      count += plainWalk(child, depth + 1);
      g_object_unref(child);
    }
  }
  return count;
}

void BM_ConnectorSnapshotBulk(benchmark::State& state) {
  World& w = world();
  std::uint64_t requests = 0;
  std::size_t nodes = 0;
  for (auto _ : state) {
    const auto before = w.ax.requestCount();
    nodes = w.bulk->tree().all().size();
    requests += w.ax.requestCount() - before;
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["requests_per_node"] =
      static_cast<double>(requests) / static_cast<double>(state.iterations()) / nodes;
}

void BM_ConnectorSnapshotWalk(benchmark::State& state) {
  World& w = world();
  std::uint64_t requests = 0;
  std::size_t nodes = 0;
  for (auto _ : state) {
    const auto before = w.ax.requestCount();
    nodes = w.walk->tree().all().size();
    requests += w.ax.requestCount() - before;
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["requests_per_node"] =
      static_cast<double>(requests) / static_cast<double>(state.iterations()) / nodes;
}

void BM_LibatspiPlainWalk(benchmark::State& state) {
  World& w = world();
  std::size_t nodes = 0;
  for (auto _ : state) {
    const auto [seconds, count] = w.plainWalk();
    state.SetIterationTime(seconds);
    nodes = count;
  }
  state.counters["nodes"] = static_cast<double>(nodes);
}

// Both in the same iteration, so that the ratio compares like with like.
void BM_BulkToPlainWalkRatio(benchmark::State& state) {
  World& w = world();
  double bulk = 0, plain = 0;
  for (auto _ : state) {
    auto start = Steady::now();
    benchmark::DoNotOptimize(w.bulk->tree());
    const auto middle = Steady::now();
    bulk += std::chrono::duration<double>(middle - start).count();
    plain += w.plainWalk().first;
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  state.counters["bulk_s"] = bulk / static_cast<double>(state.iterations());
  state.counters["plain_walk_s"] = plain / static_cast<double>(state.iterations());
  state.counters["ratio"] = bulk / plain;
}

BENCHMARK(BM_ConnectorSnapshotBulk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ConnectorSnapshotWalk)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LibatspiPlainWalk)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_BulkToPlainWalkRatio)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The helper: walks the application of process `pid` once per line on standard input.
int walkerMain(pid_t pid) {
  atspi_init();
  atspi_set_timeout(400, 0);
  AtspiAccessible* app = nullptr;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  for (int i = 0; !app && i < atspi_accessible_get_child_count(desktop, nullptr); ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (child && static_cast<pid_t>(atspi_accessible_get_process_id(child, nullptr)) == pid) {
      app = child;
    } else if (child) {
      g_object_unref(child);
    }
  }
  g_object_unref(desktop);
  if (!app) return 1;
  atspi_accessible_set_cache_mask(app, ATSPI_CACHE_NONE);
  char line[16];
  while (std::fgets(line, sizeof line, stdin)) {
    const auto start = Steady::now();
    const std::size_t nodes = plainWalk(app, 0);
    std::printf("%.6f %zu\n", std::chrono::duration<double>(Steady::now() - start).count(), nodes);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--plain-walk") return walkerMain(std::atoi(argv[2]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
