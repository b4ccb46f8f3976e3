/*
 * Starts the fake desktop as a child and talks to it in strict turns over its pipes, one line of
 * JSON out and one line back. command() makes the exchange and the other queries are built on it.
 * An answer is matched to its request only by order, so a line left unread would shift all later
 * answers.
 */
#include "testkit/peers/fake_desktop.hpp"

#include "testkit/base/locations.hpp"
#include "testkit/base/wait.hpp"

namespace perivane::testing {

using nlohmann::json;

FakeDesktop::FakeDesktop(const std::string& folder, std::vector<std::string> options,
                         std::function<void()> idle)
    : idle_(std::move(idle)) {
  std::vector<std::string> argv{toolsDir() + "/fake-desktop"};
  argv.insert(argv.end(), options.begin(), options.end());
  ChildOptions childOptions;
  childOptions.in = Stream::pipe();
  childOptions.out = Stream::pipe();
  childOptions.err = Stream::file(folder + "/fake-desktop.err");
  process_ = Child(argv, childOptions);
  // This line comes without a request; taking it here keeps it from being read as the answer to
  // the first command.
  ready_ = json::parse(process_.readLine(kFakeDesktopDeadline, idle_));
}

json FakeDesktop::command(const json& request) {
  process_.send(request.dump());
  return json::parse(process_.readLine(kFakeDesktopDeadline, idle_));
}

std::vector<std::string> FakeDesktop::items() {
  return command({{"cmd", "items"}})["items"];
}

int FakeDesktop::registrations() {
  return command({{"cmd", "items"}})["registrations"];
}

std::optional<std::string> FakeDesktop::waitForItem(int registrations) {
  std::optional<std::string> found;
  waitUntil(
      [&] {
        const json answer = command({{"cmd", "items"}});
        // Both values come from the same answer, so they belong together. With `registrations` 2,
        // one item and a count of 1 keeps waiting.
        if (answer["items"].size() != 1 || answer["registrations"] < registrations) return false;
        found = answer["items"][0].get<std::string>();
        return true;
      },
      kFakeDesktopDeadline);
  return found;
}

json FakeDesktop::properties(const std::string& item) {
  return command({{"cmd", "properties"}, {"item", item}});
}

std::string FakeDesktop::picture(const std::string& item) {
  const json pixmaps = properties(item)["IconPixmap"];
  // A property that is absent reads as null, which empty() accepts as well; back() needs at least
  // one entry.
  if (pixmaps.empty()) return "";
  return pixmaps.back()["sha256"];
}

json FakeDesktop::activate(const std::string& item) {
  return command({{"cmd", "activate"}, {"item", item}, {"x", 10}, {"y", 10}});
}

}  // namespace perivane::testing
