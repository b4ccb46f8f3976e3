// A 64 MiB snapshot frame read from the socket and turned into a Job, beside the same bytes'
// plain DOM parse plus one copy; and the memory that reading such a frame takes, at its peak and
// afterwards, for a text-heavy frame and for a dense one (many small values).

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "codex/ipc.hpp"
#include "testkit/base/test_support.hpp"

namespace {

using nlohmann::json;
using perivane::codex::IPC;

// A broadcast of a conversation state, `conversationState` holding the turns that `turn` makes,
// as many as fit just under the frame limit.
std::string snapshotBody(const std::function<json(int)>& turn) {
  const std::size_t target = perivane::codex::kMaxFrameBytes - 4096;
  json entries = json::array();
  json entities = json::object();
  std::size_t estimate = 0;
  for (int index = 0; estimate < target - 8192; ++index) {
    const std::string key = "turn:" + std::to_string(index);
    entries.push_back({{"kind", "turn"}, {"value", key}});
    entities[key] = turn(index);
    estimate += entities[key].dump().size() + entries.back().dump().size() + key.size() + 8;
  }
  json state = {{"title", "큰 작업"},
                {"latestModel", "gpt-5.1-codex-max"},
                {"latestReasoningEffort", "high"},
                {"threadRuntimeStatus", {{"type", "active"}}}};
  state["turnHistory"] = {
      {"history",
       {{"islands", json::array({{{"entries", entries}}})}, {"entitiesByKey", entities}}}};
  json message = {{"type", "broadcast"},
                  {"method", "thread-stream-state-changed"},
                  {"params",
                   {{"conversationId", "big"},
                    {"hostId", "local"},
                    {"change", {{"type", "snapshot"}, {"conversationState", state}}}}}};
  std::string body = message.dump();
  if (body.size() > perivane::codex::kMaxFrameBytes) throw std::runtime_error("snapshot too big");
  return body;
}

// Many turns whose items carry long texts: few values per byte.
std::string textHeavyBody() {
  const std::string text(1800, 'w');
  return snapshotBody([&](int index) {
    return json{{"turnId", "turn-" + std::to_string(index)},
                {"status", "completed"},
                {"items", json::array({{{"type", "userMessage"}, {"text", text}},
                                       {{"type", "agentMessage"}, {"text", "완료"}}})}};
  });
}

// Turns made of small numbers and short keys, as token counts and diffs are: a value every few
// bytes, the most the parser's buffers grow by per byte.
std::string denseBody() {
  json counts = json::array();
  for (int i = 0; i < 64; ++i) counts.push_back(i % 10);
  json items = json::array();
  for (int i = 0; i < 16; ++i) items.push_back({{"t", "d"}, {"n", i % 10}, {"c", counts}});
  return snapshotBody([&](int index) {
    return json{
        {"turnId", "turn-" + std::to_string(index)}, {"status", "completed"}, {"items", items}};
  });
}

std::string frameOf(const std::string& body) {
  std::string out(4, '\0');
  const auto length = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  return out + body;
}

bool readExactly(int fd, char* out, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t got = ::recv(fd, out + done, count - done, 0);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Answers the handshake, then every frame the client sends with the snapshot frame.
class SnapshotPeer {
 public:
  explicit SnapshotPeer(const std::string& body) : frame_(frameOf(body)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    // One client at a time, each served until it hangs up.
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        // Room for a whole frame in the socket (root only), so that a frame can be queued
        // before the client starts reading it.
        const int room = 2 * static_cast<int>(frame_.size());
        roomForFrame_ = ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room) == 0;
        serve(fd);
        ::close(fd);
      }
    });
  }
  void serve(int fd) {
    for (bool first = true;; first = false) {
      unsigned char header[4];
      if (!readExactly(fd, reinterpret_cast<char*>(header), 4)) return;
      std::string body(header[0] | header[1] << 8 | header[2] << 16 | header[3] << 24, '\0');
      if (!readExactly(fd, body.data(), body.size())) return;
      const std::string reply = first ? frameOf(json{{"type", "response"},
                                                     {"requestId", json::parse(body)["requestId"]},
                                                     {"resultType", "success"},
                                                     {"result", {{"clientId", "bench"}}}}
                                                    .dump())
                                      : frame_;
      for (std::size_t sent = 0; sent < reply.size();) {
        const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
      ++framesSent_;
      framesSent_.notify_all();
    }
  }
  // Blocks until the peer has handed `count` frames in all to the socket.
  void awaitSent(int count) {
    for (int seen = framesSent_.load(); seen < count; seen = framesSent_.load()) {
      framesSent_.wait(seen);
    }
  }
  int framesSent() const { return framesSent_.load(); }
  bool roomForFrame() const { return roomForFrame_.load(); }
  ~SnapshotPeer() {
    ::shutdown(listener_, SHUT_RDWR);  // ends the accept loop
    thread_.join();
    ::close(listener_);
  }
  const std::string& path() const { return path_; }
  std::size_t bodySize() const { return frame_.size() - 4; }
  std::string_view body() const { return std::string_view(frame_).substr(4); }

 private:
  perivane::testing::TempDir dir_;
  std::string path_ = dir_ / "ipc.sock";
  std::string frame_;
  int listener_ = -1;
  std::atomic<int> framesSent_ = 0;
  std::atomic<bool> roomForFrame_ = false;
  std::thread thread_;
};

SnapshotPeer& peer() {
  static SnapshotPeer instance(textHeavyBody());
  return instance;
}

SnapshotPeer& densePeer() {
  static SnapshotPeer instance(denseBody());
  return instance;
}

void BM_SimdjsonDomParsePlusCopy(benchmark::State& state) {
  const std::string_view body = peer().body();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto buffer = std::make_unique_for_overwrite<char[]>(body.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(buffer.get(), body.data(), body.size());
    simdjson::dom::element root;
    if (parser.parse(buffer.get(), body.size(), false).get(root)) state.SkipWithError("parse");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The same into a new document each time, as every message gets its own: where faulting in fresh
// pages is dear (seen on virtual machines), this is most of what reading a frame adds.
void BM_SimdjsonDomParsePlusCopyIntoFreshDocument(benchmark::State& state) {
  const std::string_view body = peer().body();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto buffer = std::make_unique_for_overwrite<char[]>(body.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(buffer.get(), body.data(), body.size());
    simdjson::dom::document document;
    simdjson::dom::element root;
    if (parser.parse_into_document(document, buffer.get(), body.size(), false).get(root)) {
      state.SkipWithError("parse");
    }
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// Reads the snapshot frame off the socket and stores its Job, as a scan does.
void readSnapshot(IPC& ipc) {
  ipc.handle(ipc.read(perivane::systemClock().monotonic() + 30));
  if (!ipc.jobs().count("big")) throw std::runtime_error("no job");
}

void askForSnapshot(IPC& ipc) {
  ipc.request("thread-follower-start-turn", json::object(), 2);
}

// Times `read` alone, with a snapshot frame already waiting in the socket each time.
template <typename Read>
void timeQueuedFrames(benchmark::State& state, Read read) {
  IPC ipc(peer().path());
  if (!peer().roomForFrame()) {
    state.SkipWithError("a whole frame cannot be queued in the socket (needs root)");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const int sent = peer().framesSent();
    askForSnapshot(ipc);
    peer().awaitSent(sent + 1);
    state.ResumeTiming();
    read(ipc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * peer().bodySize()));
}

// The client's own cost: the frame already waits in the socket when the clock starts.
void BM_ReadQueuedSnapshotFrameIntoJob(benchmark::State& state) {
  timeQueuedFrames(state, readSnapshot);
}

// Only the kernel's part of the above: the queued frame's bytes received into a buffer already
// faulted in, and nothing parsed. What the read costs beyond this and the parse is the client's.
void BM_ReceiveQueuedFrameOnly(benchmark::State& state) {
  std::string frame(peer().bodySize() + 4, '\0');
  timeQueuedFrames(state, [&](IPC& ipc) {
    if (!readExactly(ipc.fd(), frame.data(), frame.size())) throw std::runtime_error("recv");
  });
}

// The same while the peer is still writing the frame (both ends' copies in the time).
void BM_ReadSnapshotFrameIntoJobWhileSent(benchmark::State& state) {
  IPC ipc(peer().path());
  for (auto _ : state) {
    askForSnapshot(ipc);
    readSnapshot(ipc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * peer().bodySize()));
}

long statusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

// Peak resident memory added by reading one frame on a fresh thread (so the parser starts with
// no buffers), as a multiple of the frame.
void BM_SnapshotPeakMemory(benchmark::State& state) {
  IPC ipc(peer().path());
  double ratio = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the high-water mark
    const long before = statusKilobytes("VmRSS:");
    std::thread reader([&] {
      askForSnapshot(ipc);
      readSnapshot(ipc);
    });
    reader.join();
    const long peak = statusKilobytes("VmHWM:");
    ratio = static_cast<double>(peak - before) * 1024.0 / static_cast<double>(peer().bodySize());
  }
  state.counters["peak_over_frame"] = ratio;
  state.counters["frame_MiB"] = static_cast<double>(peer().bodySize()) / (1 << 20);
}

// What reading one frame costs in resident memory on a thread that stays, as the engine's worker
// does: the peak while the frame is read and turned into a Job, and what is still resident once
// the connection is dropped and the thread idles. Argument 0 is the text-heavy frame, 1 the
// dense one.
void BM_FrameMemoryPeakAndAfter(benchmark::State& state) {
  SnapshotPeer& source = state.range(0) == 0 ? peer() : densePeer();
  const double frameMB = static_cast<double>(source.bodySize()) / 1e6;
  double peakMB = 0;
  double afterMB = 0;
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable changed;
    bool read = false;
    bool finish = false;
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the high-water mark
    const long before = statusKilobytes("VmRSS:");
    std::thread worker([&] {
      {
        IPC ipc(source.path());
        askForSnapshot(ipc);
        readSnapshot(ipc);
      }
      std::unique_lock lock(mutex);
      read = true;
      changed.notify_all();
      changed.wait(lock, [&] { return finish; });
    });
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return read; });
    }
    const long peak = statusKilobytes("VmHWM:");
    const long after = statusKilobytes("VmRSS:");
    {
      std::lock_guard lock(mutex);
      finish = true;
      changed.notify_all();
    }
    worker.join();
    peakMB = static_cast<double>(peak - before) * 1024.0 / 1e6;
    afterMB = static_cast<double>(after - before) * 1024.0 / 1e6;
  }
  state.counters["frame_MB"] = frameMB;
  state.counters["peak_MB"] = peakMB;
  state.counters["peak_over_frame"] = peakMB / frameMB;
  state.counters["after_MB"] = afterMB;
}

BENCHMARK(BM_SimdjsonDomParsePlusCopy)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SimdjsonDomParsePlusCopyIntoFreshDocument)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ReadQueuedSnapshotFrameIntoJob)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ReceiveQueuedFrameOnly)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ReadSnapshotFrameIntoJobWhileSent)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SnapshotPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FrameMemoryPeakAndAfter)
    ->ArgName("dense")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
