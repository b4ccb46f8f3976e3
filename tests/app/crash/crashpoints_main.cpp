// perivane-crashpoints: the tray program built for the crash tests, never shipped. It is the
// program of src/app/main.cpp in application mode, with three differences that only a test
// harness asks for:
//
//   PERIVANE_TEST_REFRESH_SECONDS=S  the engine refreshes every S seconds instead of every 30
//   PERIVANE_TEST_EVENTS=FILE        every new log line of the engine, every change of control
//                                    and the end of every refresh are appended to FILE, one per
//                                    line ("event <text>", "control <codex> <claude>", "idle"),
//                                    and every change of a pending record's state as the engine
//                                    holds it ("record <id> <state>", "none" once it is gone)
//                                    and every new status line ("message <application> <text>")
//   PERIVANE_CRASH_AT=WHEN:ID=STATE[#N]  WHEN is "before" or "after": the program stops itself
//                                    (SIGSTOP) just before the save of state.json that puts the
//                                    pending record ID into STATE (from another state or from no
//                                    record) for the N-th time (default the first) replaces the
//                                    file, or just after that save is complete, and says so in
//                                    FILE ("crashpoint " and the value) first, so that the
//                                    harness kills it there. WHEN "hold" holds the save
//                                    just before the file is replaced instead (its temporary
//                                    written and flushed, as on a slow disk) until the file
//                                    FILE.release exists, and says "crashpoint " and the value
//                                    first.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/mode.hpp"
#include "app/shell/app_delegate.hpp"
#include "app/shell/application.hpp"
#include "core/file_system.hpp"
#include "core/state_file.hpp"

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Appends one line to the events file in one write, so that the harness never reads half of it.
void announce(const std::string& text) {
  static const std::string path = environment("PERIVANE_TEST_EVENTS");
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = text + "\n";
  [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

// The state of record `id` in a state file's text; nothing when the text holds no such record.
std::optional<std::string> recordState(const std::optional<std::string>& text,
                                       const std::string& id) {
  if (!text) return std::nullopt;
  const auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("pending") || !parsed["pending"].is_object() ||
      !parsed["pending"].contains(id)) {
    return std::nullopt;
  }
  return parsed["pending"][id].value("state", "");
}

// The real file system, with the crash point on the save of state.json.
class CrashpointFileSystem final : public perivane::FileSystem {
 public:
  explicit CrashpointFileSystem(std::string point) : point_(std::move(point)) {
    const auto colon = point_.find(':');
    const auto equals = point_.find('=');
    if (colon == std::string::npos || equals == std::string::npos || equals < colon) return;
    when_ = point_.substr(0, colon);
    id_ = point_.substr(colon + 1, equals - colon - 1);
    state_ = point_.substr(equals + 1);
    if (const auto hash = state_.find('#'); hash != std::string::npos) {
      occurrence_ = std::atoi(state_.c_str() + hash + 1);
      state_.resize(hash);
    }
  }

  void createFolders(const std::string& path) override { real_.createFolders(path); }
  int createTemporary(const std::string& folder, const std::string& prefix,
                      std::string& path) override {
    return real_.createTemporary(folder, prefix, path);
  }
  void writeAll(int fd, std::string_view bytes) override { real_.writeAll(fd, bytes); }
  void flush(int fd) override { real_.flush(fd); }
  void close(int fd) override { real_.close(fd); }
  void rename(const std::string& from, const std::string& to) override {
    const bool reached = !done_ && isStateFile(to) && firstTime(from, to);
    if (reached && when_ == "before") stopHere();
    if (reached && when_ == "hold") holdHere();
    real_.rename(from, to);
    // The save is complete once the folder is flushed and the file made owner-only.
    if (reached && when_ == "after") afterSave_ = true;
  }
  void renameNoReplace(const std::string& from, const std::string& to) override {
    real_.renameNoReplace(from, to);
  }
  void flushFolder(const std::string& folder) override { real_.flushFolder(folder); }
  void setPermissions(const std::string& path, mode_t mode) override {
    real_.setPermissions(path, mode);
    if (afterSave_ && isStateFile(path)) stopHere();
  }
  std::string followLinks(const std::string& path) override { return real_.followLinks(path); }
  void setPermissionsIfRegular(const std::string& path, mode_t mode) override {
    real_.setPermissionsIfRegular(path, mode);
  }
  void remove(const std::string& path) noexcept override { real_.remove(path); }
  void removeStaleTemporaries(const std::string& folder, const std::string& prefix,
                              perivane::Date before) noexcept override {
    real_.removeStaleTemporaries(folder, prefix, before);
  }
  perivane::FileRead readFile(const std::string& path, std::size_t limit) override {
    return real_.readFile(path, limit);
  }

 private:
  static bool isStateFile(const std::string& path) {
    const std::string suffix = std::string("/") + perivane::kStateFileName;
    return path.size() >= suffix.size() &&
           path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  bool firstTime(const std::string& fresh, const std::string& target) {
    if (id_.empty()) return false;
    constexpr std::size_t kLimit = 16 << 20;
    const bool entered = recordState(real_.read(fresh, kLimit), id_) == state_ &&
                         recordState(real_.read(target, kLimit), id_) != state_;
    return entered && ++entered_ == occurrence_;
  }
  void holdHere() {
    done_ = true;
    announce("crashpoint " + point_);
    const std::string release = environment("PERIVANE_TEST_EVENTS") + ".release";
    // Bounded, so that a harness that died never leaves the program held for ever.
    for (int i = 0; i < 12'000 && ::access(release.c_str(), F_OK) != 0; ++i) ::usleep(10'000);
  }
  void stopHere() {
    done_ = true;
    afterSave_ = false;
    announce("crashpoint " + point_);
    // The whole process stops; the harness kills it while it stands here.
    ::raise(SIGSTOP);
  }

  perivane::FileSystem& real_ = perivane::posixFileSystem();
  std::string point_;
  std::string when_;
  std::string id_;
  std::string state_;
  int occurrence_ = 1;
  int entered_ = 0;
  bool done_ = false;
  bool afterSave_ = false;
};

// Writes what the harness watches: new log lines, control switching, the end of each refresh.
void watch(perivane::app::AppDelegate& delegate) {
  auto* model = delegate.model();
  if (model == nullptr) return;
  struct Seen {
    std::set<std::string> events;
    std::string control;
    std::map<std::string, std::string> records;
    std::map<perivane::Provider, std::string> messages;
    bool busy = true;
  };
  auto seen = std::make_shared<Seen>();
  model->observe([model, seen] {
    for (auto it = model->events().rbegin(); it != model->events().rend(); ++it) {
      if (seen->events.insert(*it).second) announce("event " + *it);
    }
    const auto& prefs = model->prefs();
    const std::string control =
        std::string(prefs.codex.enabled ? "1" : "0") + " " + (prefs.claude.enabled ? "1" : "0");
    if (control != seen->control) {
      seen->control = control;
      announce("control " + control);
    }
    std::map<std::string, std::string> records;
    for (const auto& [id, record] : prefs.pending) records[id] = record.state;
    for (const auto& [id, state] : records) {
      if (seen->records[id] != state) announce("record " + id + " " + state);
    }
    for (const auto& [id, state] : seen->records) {
      if (!state.empty() && !records.contains(id)) announce("record " + id + " none");
    }
    seen->records = std::move(records);
    for (const auto& [provider, text] : model->messages()) {
      if (seen->messages[provider] == text) continue;
      seen->messages[provider] = text;
      announce("message " + std::string(perivane::title(provider)) + " " + text);
    }
    if (seen->busy && !model->busy()) announce("idle");
    seen->busy = model->busy();
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  static CrashpointFileSystem fileSystem(environment("PERIVANE_CRASH_AT"));
  perivane::app::ApplicationOptions options;
  options.model.fileSystem = &fileSystem;
  if (const std::string seconds = environment("PERIVANE_TEST_REFRESH_SECONDS"); !seconds.empty()) {
    options.model.refreshInterval = std::stod(seconds);
  }
  options.launched = watch;
  return perivane::app::runApplication(
      argc, argv, perivane::safeModeRequested(arguments, std::getenv("PERIVANE_SAFE_MODE")),
      std::move(options));
}
