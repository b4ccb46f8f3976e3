#pragma once

#include <QWidget>

#include "ui/usage_chart.hpp"

namespace perivane::ui {

// The quota card's two charts, one above the other: the current 5-hour window (the share left,
// the stop threshold, the pace dashed on to it, the stops marked, the reset at the right edge)
// and below it the last seven days, one dot per window at its lowest share, orange where tasks
// were stopped. It only draws what the toolkit-free layer decided; a screen reader gets the two
// sentences instead.
class UsageChartView : public QWidget {
 public:
  explicit UsageChartView(QWidget* parent = nullptr);
  void apply(const WindowChart& window, const WeekChart& week);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void paintWindow(class QPainter& painter, const QRectF& area) const;
  void paintWeek(QPainter& painter, const QRectF& area) const;

  WindowChart window_;
  WeekChart week_;
};

}  // namespace perivane::ui
