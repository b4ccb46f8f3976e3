#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ui/panel_commands.hpp"
#include "ui/panel_view.hpp"
#include "ui/widgets/card.hpp"

namespace perivane::ui {

// A picker that leaves the mouse wheel to the scrolling panel unless the user picked it (with a
// click or the keyboard): scrolling over a tier must not change its model.
class RulePicker : public QComboBox {
 public:
  using QComboBox::QComboBox;

 protected:
  void wheelEvent(QWheelEvent* event) override;
};

// One usage tier of the tier card, named by its position in the policy's rules: the boundary
// field, the remove button, and the model and effort pickers.
class RuleRow : public Card {
 public:
  RuleRow(std::size_t index, PanelCommands& commands, QWidget* parent = nullptr);

  // `catalogChanged` tells that the catalog entries differ from the last apply.
  void apply(const TierCardView& card, const RuleRowView& view, bool catalogChanged);

  // The row's controls in the keyboard's order.
  std::vector<QWidget*> controls() const { return {boundary_, remove_, model_, effort_}; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fitBoundary();

  std::size_t index_;
  PanelCommands& commands_;
  QLineEdit* boundary_;
  QToolButton* remove_;
  RulePicker* model_;
  RulePicker* effort_;
  std::vector<PickerEntry> modelEntries_;
  std::optional<std::string> shownUnknown_;
  bool modelsFilled_ = false;
  std::size_t modelChosen_ = 0;
  std::vector<PickerEntry> effortEntries_;
  std::size_t effortChosen_ = 0;
};

}  // namespace perivane::ui
