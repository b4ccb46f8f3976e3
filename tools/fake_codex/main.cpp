// A stand-in for `codex app-server` whose answers are scripted, for what the real tool cannot
// be made to show (usage figures, several pages, errors, stalls, broken output).
//
// FAKE_CODEX_SCENARIO names a JSON file:
//   {"record": "<file>",            every start and every line received are appended to it
//    "ignoreTerm": true,            SIGTERM and the end of input do not end the tool
//    "onStart": [actions],          run before anything is read
//    "on": {"<method>": [actions],  run when a message with that method arrives;
//           "<method> <cursor>": [actions]}   "model/list c2" matches only that cursor
//    "onEof": [actions]}            run when standard input ends (then the tool exits 0)
// Without a script for "initialize" the tool answers it with an empty result; other messages
// without a script get no answer.
//
// Actions (the id is the one of the message being answered, null in onStart/onEof):
//   {"respond": <value>}   writes {"id": id, "result": value} and a line feed
//   {"error": <value>}     writes {"id": id, "error": value} and a line feed (null included)
//   {"write": "<text>"}    writes the text as it stands, "{id}" replaced by the id
//   {"bigResponse": n}     writes a response line of n bytes before its line feed
//   {"repeat": "<text>", "times": n}  writes the text n times over
//   {"sleep": seconds}     {"exit": status}     {"closeStdin": true}     {"closeStdout": true}
//   {"forkSleeper": seconds}  starts a child that sleeps and records "sleeper <pid>"
//   {"recordFds": true}    records "fds <n>=<target> ..." for every open descriptor
//   {"recordEnv": "<name>"}  records "env <name>=<value>", or "env <name> unset"
//   {"recordPid": true}    records "pid <n>", the tool's own process id (a test that kills the
//                          tool in the middle of an exchange waits for this line)

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

json scenario = json::object();

void record(const std::string& text) {
  if (!scenario.contains("record")) return;
  const std::string path = scenario["record"].get<std::string>();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = text + "\n";
  [[maybe_unused]] const auto ignored = ::write(fd, line.data(), line.size());
  ::close(fd);
}

void writeOut(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) std::exit(3);
    done += static_cast<std::size_t>(n);
  }
}

void run(const json& actions, const json& id) {
  for (const json& action : actions) {
    if (action.contains("respond")) {
      writeOut(json{{"id", id}, {"result", action["respond"]}}.dump() + "\n");
    } else if (action.contains("error")) {
      writeOut(json{{"id", id}, {"error", action["error"]}}.dump() + "\n");
    } else if (action.contains("write")) {
      std::string text = action["write"].get<std::string>();
      for (std::size_t at; (at = text.find("{id}")) != std::string::npos;) {
        text.replace(at, 4, id.dump());
      }
      writeOut(text);
    } else if (action.contains("bigResponse")) {
      const std::string head = "{\"id\":" + id.dump() + ",\"result\":{\"pad\":\"";
      const std::string tail = "\"}}";
      const std::size_t total = action["bigResponse"].get<std::size_t>();
      writeOut(head + std::string(total - head.size() - tail.size(), 'x') + tail + "\n");
    } else if (action.contains("repeat")) {
      const std::string text = action["repeat"].get<std::string>();
      const std::size_t times = action["times"].get<std::size_t>();
      const std::size_t total = text.size() * times;
      std::string block = text;
      while (!block.empty() && block.size() * 2 <= total) block += block;
      writeOut(block + block.substr(0, total - block.size()));
    } else if (action.contains("sleep")) {
      std::this_thread::sleep_for(std::chrono::duration<double>(action["sleep"].get<double>()));
    } else if (action.contains("exit")) {
      std::exit(action["exit"].get<int>());
    } else if (action.contains("closeStdin")) {
      ::close(STDIN_FILENO);
    } else if (action.contains("closeStdout")) {
      ::close(STDOUT_FILENO);
    } else if (action.contains("recordFds")) {
      std::string list = "fds";
      for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error) list += " " + entry.path().filename().string() + "=" + target.string();
      }
      record(list);
    } else if (action.contains("recordEnv")) {
      const std::string name = action["recordEnv"].get<std::string>();
      const char* value = std::getenv(name.c_str());
      record("env " + name + (value != nullptr ? "=" + std::string(value) : " unset"));
    } else if (action.contains("recordPid")) {
      record("pid " + std::to_string(::getpid()));
    } else if (action.contains("forkSleeper")) {
      const double seconds = action["forkSleeper"].get<double>();
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::signal(SIGTERM, SIG_IGN);  // only a kill ends it
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        ::_exit(0);
      }
      record("sleeper " + std::to_string(pid));
    }
  }
}

void handle(const std::string& line) {
  record("in " + line);
  const json message = json::parse(line, nullptr, false);
  if (!message.is_object()) return;
  const json id = message.value("id", json());
  const std::string method = message.value("method", "");
  const json& on = scenario.contains("on") ? scenario["on"] : json::object();
  const json params = message.value("params", json::object());
  if (params.is_object() && params.contains("cursor") && params["cursor"].is_string()) {
    const std::string key = method + " " + params["cursor"].get<std::string>();
    if (on.contains(key)) return run(on[key], id);
  }
  if (on.contains(method)) return run(on[method], id);
  if (method == "initialize") writeOut(json{{"id", id}, {"result", json::object()}}.dump() + "\n");
}

}  // namespace

int main() {
  if (const char* path = std::getenv("FAKE_CODEX_SCENARIO")) {
    std::ifstream in(path);
    scenario = json::parse(in, nullptr, false);
    if (!scenario.is_object()) return 2;
  }
  record("start");
  const bool ignoreTerm = scenario.value("ignoreTerm", false);
  if (ignoreTerm) ::signal(SIGTERM, SIG_IGN);
  run(scenario.value("onStart", json::array()), json());

  std::string pending;
  char chunk[4096];
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      handle(line);
    }
  }
  run(scenario.value("onEof", json::array()), json());
  while (ignoreTerm) std::this_thread::sleep_for(std::chrono::seconds(1));
  return 0;
}
