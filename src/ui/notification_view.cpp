#include "ui/notification_view.hpp"

#include <cmath>
#include <string_view>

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

// One line (control characters and line breaks become spaces), cut at a whole character.
std::string oneLine(std::string_view text) {
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!continuation(byte)) {
      if (characters == kTitleLength) {
        out += "…";
        break;
      }
      ++characters;
    }
    out += byte < 0x20 || byte == 0x7F ? ' ' : text[i];
  }
  return out;
}

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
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

std::string titleList(const std::vector<std::string>& titles) {
  std::string out;
  for (std::size_t i = 0; i < titles.size() && i < kTitlesShown; ++i) {
    if (i > 0) out += text::kStatusSeparator;
    out += escaped(oneLine(titles[i]));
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
      view.body += notice.reset
                       ? escaped(formats.shortTime(*notice.reset, now)) + text::kStopResetSuffix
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
      view.body = notice.stopAt
                      ? text::kPacePrefix + escaped(formats.shortTime(*notice.stopAt, now)) +
                            text::kPaceSuffix
                      : std::string(text::kNearStopNoPace);
      break;
    case Kind::controlOff:
      view.summary = text::kControlOffSummary;
      view.body = text::kControlOffPrefix + escaped(notice.description);
      view.critical = true;
      break;
  }
  return view;
}

}  // namespace perivane::ui
