#pragma once

#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <optional>
#include <string>

#include "ui/panel_commands.hpp"
#include "ui/panel_view.hpp"
#include "ui/widgets/card.hpp"
#include "ui/widgets/switch_button.hpp"
#include "ui/widgets/text_label.hpp"
#include "ui/widgets/usage_chart_view.hpp"

namespace perivane::ui {

// The panel's smaller sections; each draws its part of the PanelView and hands what its control
// asks for to the panel's commands.

// Whether automatic control is on, and its switch.
class ControlCard : public Card {
 public:
  ControlCard(PanelCommands& commands, QWidget* parent = nullptr);
  void apply(const ControlCardView& view);

 private:
  SymbolView* symbol_;
  TextLabel* label_;
  SwitchButton* switch_;
};

// The request for Claude's accessibility permission, and what is missing when asking failed.
class PermissionCard : public Card {
 public:
  PermissionCard(PanelCommands& commands, QWidget* parent = nullptr);
  void apply(const std::optional<std::string>& hint);

 private:
  TextLabel* hint_;
};

// The remaining share of the 5-hour window, how old it is when stale, its reset and the pace.
class QuotaCard : public Card {
 public:
  explicit QuotaCard(QWidget* parent = nullptr);
  void apply(const QuotaCardView& view);

 private:
  TextLabel* figure_;
  TextLabel* stale_;
  TextLabel* weekly_;
  TextLabel* reset_;
  TextLabel* pace_;
  UsageChartView* chart_;
};

// A slider that leaves the mouse wheel to the scrolling panel unless the user picked it (with a
// click or the keyboard): scrolling over it must not move the threshold.
class PanelSlider : public QSlider {
 public:
  using QSlider::QSlider;

 protected:
  void wheelEvent(QWheelEvent* event) override;
};

// The stop threshold and its slider.
class ThresholdCard : public Card {
 public:
  ThresholdCard(PanelCommands& commands, QWidget* parent = nullptr);
  void apply(const ThresholdCardView& view);

 private:
  TextLabel* value_;
  PanelSlider* slider_;
  TextLabel* usage_;
};

// The connection dot, the status line and the refresh button.
class ConnectionRow : public QWidget {
 public:
  ConnectionRow(PanelCommands& commands, QWidget* parent = nullptr);
  void apply(const ConnectionRowView& view);
  // The last control before the task list, in the keyboard's order.
  QToolButton* refresh() const { return refresh_; }

 private:
  Dot* dot_;
  TextLabel* message_;
  QToolButton* refresh_;
};

// "작업 목록", the running count and the heading of the checkbox column.
class TaskHeader : public QWidget {
 public:
  explicit TaskHeader(QWidget* parent = nullptr);
  void apply(const std::string& runningCount);

 private:
  TextLabel* count_;
};

// A button showing one of the panel's symbols, drawn without the menu arrow when it opens one.
class SymbolButton : public QToolButton {
 public:
  SymbolButton(Symbol symbol, int size, const char* accessibleName, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace perivane::ui
