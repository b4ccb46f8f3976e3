/*
 * Builds the XML text for a permissive private message bus.
 */
#include "testkit/desktop/bus_config.hpp"

namespace perivane::testing {

// Both arguments go into the XML unescaped, so neither may contain characters that XML treats as
// markup, such as an ampersand or an angle bracket.
std::string privateBusConfig(const std::string& type, const std::string& socketPath) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>" +
         type + "</type><listen>unix:path=" + socketPath +
         "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
         "<allow own=\"*\"/></policy></busconfig>\n";
}

}  // namespace perivane::testing
