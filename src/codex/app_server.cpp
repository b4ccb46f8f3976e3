#include "codex/app_server.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "codex/child_process.hpp"
#include "core/guard_error.hpp"
#include "core/home.hpp"

namespace perivane::codex {
namespace {

using Clock = std::chrono::steady_clock;

std::string line(const nlohmann::json& message) {
  return message.dump() + '\n';
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<std::string> codexLocations() {
  return {"/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex",
          "/Applications/Codex.app/Contents/Resources/codex",
          homeDirectory().value_or("") + "/.local/bin/codex", "/opt/homebrew/bin/codex",
          "/usr/local/bin/codex"};
}

std::vector<std::string> codexSearchPlaces(const char* path) {
  std::vector<std::string> places = codexLocations();
  std::string_view rest = path == nullptr ? std::string_view() : std::string_view(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (folder.empty() || folder.front() != '/') continue;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string place = folder == "/" ? "/codex" : folder + "/codex";
    if (std::find(places.begin(), places.end(), place) == places.end()) {
      places.push_back(std::move(place));
    }
  }
  return places;
}

std::vector<std::string> codexSearchPlaces() {
  return codexSearchPlaces(std::getenv("PATH"));
}

std::string codexBinary() {
  return codexBinary(codexSearchPlaces());
}

std::string codexBinary(const std::vector<std::string>& locations) {
  for (const auto& path : locations) {
    if (isExecutableFile(path)) return path;
  }
  throw GuardError(kCodexNotFound);
}

Message codexRPC(std::string_view method, const nlohmann::json& params,
                 const ExchangeLimits& limits) {
  const std::string binary = codexBinary();
  // Serialised before the start so that a value that cannot be written starts nothing.
  const std::string initialize =
      line({{"id", 1},
            {"method", "initialize"},
            {"params", {{"clientInfo", {{"name", "perivane"}, {"version", "1.0.0"}}}}}});
  const std::string followUp =
      line({{"method", "initialized"}}) + line({{"id", 2}, {"method", method}, {"params", params}});

  ChildProcess tool(binary, {"app-server"}, limits.terminateGrace);
  if (!tool.write(initialize, Clock::now() + limits.deadline)) throw GuardError(kExchangeTimedOut);
  const auto deadline = Clock::now() + limits.deadline;

  std::string buffer;
  std::size_t scanned = 0;  // bytes of the buffer already known to hold no line feed
  std::vector<char> chunk(std::max<std::size_t>(limits.readChunk, 1));
  bool initialized = false;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd ready{tool.output(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(std::min(left, limits.poll).count())) <= 0) continue;

    const ssize_t got = ::read(tool.output(), chunk.data(), chunk.size());
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) throw GuardError(kExchangeClosed);
    buffer.append(chunk.data(), static_cast<std::size_t>(got));
    if (buffer.size() >= limits.bufferLimit) throw GuardError(kResponseTooLarge);

    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\n', std::max(start, scanned))) != std::string::npos;
         start = end + 1) {
      Message message;
      try {
        message = Message::parse(std::string_view(buffer).substr(start, end - start));
      } catch (const JsonError&) {
        continue;  // log lines and other text on standard output
      }
      const auto id = message.integer("id");
      if (id == 1) {
        if (message.has("error")) throw GuardError(kInitializeFailed);
        // A repeated answer to the initialize request must not send the request twice.
        if (!initialized && !tool.write(followUp, deadline)) throw GuardError(kExchangeTimedOut);
        initialized = true;
      } else if (id == 2) {
        if (message.has("error")) throw GuardError(kRequestFailed);
        return message.object("result");
      }
    }
    buffer.erase(0, start);
    scanned = buffer.size();
  }
  throw GuardError(kExchangeTimedOut);
}

}  // namespace perivane::codex
