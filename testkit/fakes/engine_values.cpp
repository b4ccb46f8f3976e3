/*
 * Builds a task and formats a clock time for tests, with the task's status text and active flag
 * set from one argument so that they agree.
 */
#include "testkit/fakes/engine_values.hpp"

#include <unicode/smpdtfmt.h>

namespace perivane::engine::testing {

Job task(std::string id, std::string title, bool active, std::optional<std::string> turn,
         std::optional<Provider> provider) {
  Job job;
  job.id = std::move(id);
  job.title = std::move(title);
  job.turnID = std::move(turn);
  job.status = active ? "running" : "idle";
  job.active = active;
  job.provider = provider;
  return job;
}

std::string clockTime(Date date) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString("h:mm a"), icu::Locale("en_US_POSIX"), status);
  icu::UnicodeString text;
  // ICU counts dates in milliseconds, so 60 seconds is passed as 60000.
  format.format(date.unixSeconds * 1000.0, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace perivane::engine::testing
