/*
 * Paints two charts in one widget from the data kept by the last apply: a line chart with its
 * labels on top, a strip of dots below. paintEvent divides the widget from the top down by fixed
 * heights and passes a rectangle to each paint method. sizeHint adds up the same constants, so a
 * change to the arrangement concerns both. Horizontal positions come as fractions of the width and
 * vertical ones as percentages, which are turned into pixels only while painting.
 */
#include "ui/widgets/usage_chart_view.hpp"

#include <QPainter>
#include <QPainterPath>

#include "ui/texts.hpp"
#include "ui/widgets/colors.hpp"

namespace perivane::ui {
namespace {

// Heights of the two charts and of the text rows under them, in points.
constexpr int kWindowHeight = 64;
constexpr int kWeekHeight = 26;
constexpr int kLabelHeight = 14;
constexpr int kGap = 4;
constexpr int kLabelSize = 9;

// Percentages grow upwards while pixels grow downwards, so y is taken off the bottom edge. In an
// area with left 1, width 198, bottom 64 and height 62, the point (0.5, 25) lands at (100, 48.5).
// Nothing is clamped: a y above 100 falls above the area.
QPointF at(const QRectF& area, const ChartPoint& point) {
  return {area.left() + point.x * area.width(), area.bottom() - point.y / 100.0 * area.height()};
}

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

UsageChartView::UsageChartView(QWidget* parent) : QWidget(parent) {
  setObjectName("usageChart");
  // Fixed vertically, so a layout holds the height at sizeHint, which the fixed offsets in
  // paintEvent count on.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  QFont small = font();
  small.setPixelSize(kLabelSize);
  setFont(small);
}

void UsageChartView::apply(const WindowChart& window, const WeekChart& week) {
  // Unchanged data returns before the accessible texts are set again and a repaint is requested.
  if (window == window_ && week == week_) return;
  window_ = window;
  week_ = week;
  setAccessibleName(fromUtf8(window_.description));
  setAccessibleDescription(fromUtf8(week_.description));
  update();
}

QSize UsageChartView::sizeHint() const {
  // From top to bottom: window chart, its labels, gap, week title, week strip, day labels; 64 + 14
  // + 4 + 14 + 26 + 14 = 136.
  return {200, kWindowHeight + kLabelHeight + kGap + kLabelHeight + kWeekHeight + kLabelHeight};
}

void UsageChartView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF all = rect();
  // The inset keeps half the thickness of a line running along an edge inside the widget. The
  // bottom still falls at kWindowHeight, from which the title's position is counted.
  paintWindow(painter, QRectF(all.left() + 1, all.top() + 2, all.width() - 2, kWindowHeight - 2));
  // The week's title above its strip, where no day's label can meet it.
  const double titleTop = kWindowHeight + kLabelHeight + kGap;
  painter.setPen(secondaryText(palette()));
  painter.drawText(QRectF(all.left() + 1, titleTop, all.width() - 2, kLabelHeight),
                   Qt::AlignLeft | Qt::AlignBottom, QString::fromUtf8(text::kChartWeekTitle));
  paintWeek(painter,
            QRectF(all.left() + 1, titleTop + kLabelHeight + 2, all.width() - 2, kWeekHeight));
}

// Later parts cover earlier ones: the frame and threshold lie under the line, and the stop dots
// over both.
void UsageChartView::paintWindow(QPainter& painter, const QRectF& area) const {
  const QPalette& colors = palette();
  const QColor mint = tint(Tint::mint, colors);
  const QColor orange = tint(Tint::orange, colors);
  const QColor faint = cardFill(colors, 0.12);

  // The frame: the empty window, the stop threshold across it, the present moment.
  painter.setPen(Qt::NoPen);
  painter.setBrush(cardFill(colors, 0.04));
  painter.drawRoundedRect(area, 4, 4);
  const double thresholdY = at(area, {0, window_.threshold}).y();
  painter.setPen(QPen(orange, 1, Qt::SolidLine));
  painter.drawLine(QPointF(area.left(), thresholdY), QPointF(area.right(), thresholdY));
  if (window_.now) {
    painter.setPen(QPen(faint, 1, Qt::DotLine));
    const double x = at(area, {*window_.now, 0}).x();
    painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
  }

  // The share left, and where it is going.
  if (!window_.line.empty()) {
    QPainterPath path(at(area, window_.line.front()));
    for (std::size_t i = 1; i < window_.line.size(); ++i) path.lineTo(at(area, window_.line[i]));
    // The frame's brush is still set, and drawPath would fill the shape under the line with it.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(mint, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // A path with a single point has no segment to stroke, so the point is drawn as a dot.
    if (window_.line.size() == 1) {
      painter.setBrush(mint);
      painter.drawEllipse(at(area, window_.line.front()), 2, 2);
    } else {
      painter.drawPath(path);
    }
  }
  // The projection is one segment from its first point to its second; with another number of
  // points none is drawn.
  if (window_.projection.size() == 2) {
    painter.setPen(QPen(mint, 1.5, Qt::DashLine, Qt::RoundCap));
    painter.drawLine(at(area, window_.projection[0]), at(area, window_.projection[1]));
  }
  // Otherwise the dashed projection pen would outline the stop dots.
  painter.setPen(Qt::NoPen);
  painter.setBrush(orange);
  for (const ChartPoint& stop : window_.stops) painter.drawEllipse(at(area, stop), 3, 3);

  // The threshold's figure at its line, the window's two ends below it.
  painter.setPen(orange);
  const QString stopText = QString::fromUtf8(text::kChartStopLine) +
                           QString::number(static_cast<int>(window_.threshold)) + "%";
  // The box ends at the threshold line, so the bottom-aligned text sits just above it.
  const QRectF stopBox(area.left() + 4, thresholdY - kLabelHeight, area.width() - 8, kLabelHeight);
  painter.drawText(stopBox, Qt::AlignRight | Qt::AlignBottom, stopText);
  painter.setPen(secondaryText(colors));
  // One rectangle serves both labels, which are aligned to its opposite ends.
  const QRectF labels(area.left(), area.bottom() + 2, area.width(), kLabelHeight);
  painter.drawText(labels, Qt::AlignLeft | Qt::AlignTop, fromUtf8(window_.startLabel));
  painter.drawText(labels, Qt::AlignRight | Qt::AlignTop, fromUtf8(window_.endLabel));
}

void UsageChartView::paintWeek(QPainter& painter, const QRectF& area) const {
  const QPalette& colors = palette();
  const QColor mint = tint(Tint::mint, colors);
  const QColor orange = tint(Tint::orange, colors);

  painter.setPen(Qt::NoPen);
  painter.setBrush(cardFill(colors, 0.04));
  painter.drawRoundedRect(area, 4, 4);
  painter.setPen(QPen(cardFill(colors, 0.15), 1));
  for (const WeekChart::Day& day : week_.days) {
    const double x = area.left() + day.x * area.width();
    painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
  }
  const double thresholdY = at(area, {0, week_.threshold}).y();
  painter.setPen(QPen(orange, 1, Qt::DotLine));
  painter.drawLine(QPointF(area.left(), thresholdY), QPointF(area.right(), thresholdY));
  // Without this the marks would get a dotted orange edge from the threshold's pen.
  painter.setPen(Qt::NoPen);
  for (const WeekMark& mark : week_.marks) {
    painter.setBrush(mark.stopped ? orange : mint);
    // In a strip 26 high, a lowest share of 50 puts the dot 13 above the bottom.
    painter.drawEllipse(at(area, {mark.x, mark.lowest}), 2.5, 2.5);
  }

  painter.setPen(secondaryText(colors));
  const QRectF labels(area.left(), area.bottom() + 2, area.width(), kLabelHeight);
  for (const WeekChart::Day& day : week_.days) {
    const double x = area.left() + day.x * area.width();
    // Starts 3 pixels right of the day's line: for a line at x 100 the label's box runs from 103
    // to 143.
    painter.drawText(QRectF(x + 3, labels.top(), 40, kLabelHeight), Qt::AlignLeft | Qt::AlignTop,
                     fromUtf8(day.label));
  }
}

}  // namespace perivane::ui
