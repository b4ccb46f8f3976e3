#include "ui/notification_view.hpp"

#include <cmath>
#include <string_view>

#include "core/one_line.hpp"
#include "ui/panel_view.hpp"
#include "ui/texts.hpp"
#include "ui/tray_view.hpp"

namespace perivane::ui {
namespace {

// A task's title as one line of at most this many characters.
constexpr std::size_t kTitleLength = 60;
// Titles named in one notification; the rest are counted.
constexpr std::size_t kTitlesShown = 3;

bool continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// One line, cut at a whole character.
std::string shortLine(std::string_view text) {
  const std::string line = oneLine(text);
  std::string out;
  std::size_t characters = 0;
  for (const char c : line) {
    if (!continuation(static_cast<unsigned char>(c))) {
      if (characters == kTitleLength) {
        out += "…";
        break;
      }
      ++characters;
    }
    out += c;
  }
  return out;
}

std::string titleList(const std::vector<std::string>& titles) {
  std::string out;
  for (std::size_t i = 0; i < titles.size() && i < kTitlesShown; ++i) {
    if (i > 0) out += text::kStatusSeparator;
    out += shortLine(titles[i]);
  }
  if (titles.size() > kTitlesShown) {
    out += text::kMorePrefix + std::to_string(titles.size() - kTitlesShown) + text::kMoreSuffix;
  }
  return out;
}

}  // namespace

std::optional<NotificationView> notificationFor(const engine::Notice& notice, bool enabled,
                                                const LocalFormats& formats, Date now) {
  using Kind = engine::Notice::Kind;
  if (!enabled) return std::nullopt;
  const std::string name = appName(notice.provider);
  const std::string count = std::to_string(notice.titles.size());
  NotificationView view;
  switch (notice.kind) {
    case Kind::stopped:
      if (notice.titles.empty()) return std::nullopt;
      view.summary = name + text::kStoppedMiddle + count + text::kStoppedSuffix;
      view.body = text::kStopReached;
      view.body += notice.reset ? formats.shortTime(*notice.reset, now) + text::kStopResetSuffix
                                : std::string(text::kStopNoReset);
      break;
    case Kind::resumed:
      if (notice.titles.empty()) return std::nullopt;
      view.summary = name + text::kStoppedMiddle + count + text::kResumedSuffix;
      view.body = text::kResumedPrefix + titleList(notice.titles);
      break;
    case Kind::uncertain:
      view.summary =
          name + (notice.tierSwitch ? text::kTierUncertainSuffix : text::kUncertainSuffix);
      view.body = (notice.tierSwitch ? "" : text::kUncertainBody) + titleList(notice.titles);
      break;
    case Kind::nearStop:
      view.summary = name + text::kNearStopMiddle +
                     (notice.left ? wholeNumber(std::floor(*notice.left)) : text::kNoFigure) + "%";
      view.body = notice.stopAt ? text::kPacePrefix + formats.shortTime(*notice.stopAt, now) +
                                      text::kPaceSuffix
                                : std::string(text::kNearStopNoPace);
      break;
    case Kind::controlOff:
      view.summary = text::kControlOffSummary;
      view.body = text::kControlOffPrefix + oneLine(notice.description);
      view.critical = true;
      break;
  }
  return view;
}

std::string bodyMarkup(const std::string& plain) {
  std::string out;
  out.reserve(plain.size());
  for (const char c : plain) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace perivane::ui
