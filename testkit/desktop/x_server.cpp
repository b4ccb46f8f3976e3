#include "testkit/desktop/x_server.hpp"

#include <chrono>

namespace perivane::testing {

XServer::XServer(bool ownGroup, const std::string& screen) {
  ChildOptions options;
  options.report = Stream::pipe();
  options.wholeGroup = ownGroup;
  options.grace = std::chrono::seconds(3);
  // Without -noreset the server resets whenever its last client leaves, and a program started in
  // that moment cannot connect.
  process_ = Child(
      {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", screen}, options);
  // Built in a local and appended rather than prefixed: GCC 12 at -O3 takes ":" + a temporary,
  // or a literal assigned to a member, for an overlapping copy (-Wrestrict).
  std::string display = ":";
  display += process_.readLine(std::chrono::seconds(10), nullptr, 3);
  display_ = std::move(display);
  process_.closePipe(3);
}

}  // namespace perivane::testing
