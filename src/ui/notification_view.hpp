#pragma once

#include <optional>
#include <string>

#include "core/date.hpp"
#include "engine/notice.hpp"
#include "ui/local_formats.hpp"

namespace perivane::ui {

// One desktop notification, in plain text. Texts from elsewhere (task titles, failures) are one
// line each; a daemon that reads the body as markup gets it through bodyMarkup().
struct NotificationView {
  std::string summary;
  std::string body;
  bool critical = false;  // stays until the user dismisses it, where the desktop does that

  bool operator==(const NotificationView&) const = default;
};

// What to tell the user of a notice, or nothing while notifications are off. `now` places the
// reset time of stopped tasks.
std::optional<NotificationView> notificationFor(const engine::Notice& notice, bool enabled,
                                                const LocalFormats& formats, Date now);

// The body for a daemon with the "body-markup" capability: the plain text with "&", "<" and ">"
// escaped, so that it shows as it reads.
std::string bodyMarkup(const std::string& plain);

}  // namespace perivane::ui
