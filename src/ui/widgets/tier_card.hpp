#pragma once

#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

#include "ui/panel_commands.hpp"
#include "ui/panel_view.hpp"
#include "ui/widgets/card.hpp"
#include "ui/widgets/rule_row.hpp"
#include "ui/widgets/switch_button.hpp"
#include "ui/widgets/text_label.hpp"

namespace perivane::ui {

// The policy editor: tier switching, the catalog line and its refresh button, and while
// switching is on the rule rows, the add row, the validation message and the note.
class TierCard : public Card {
 public:
  TierCard(PanelCommands& commands, QWidget* parent = nullptr);
  void apply(const TierCardView& view);

 private:
  PanelCommands& commands_;
  SwitchButton* switch_;
  TextLabel* catalogLine_;
  QPushButton* load_;
  TextLabel* claudeNote_;
  QWidget* rulesBox_;
  QVBoxLayout* rulesLayout_;
  QWidget* addRow_;
  QPushButton* add_;
  TextLabel* validation_;
  TextLabel* note_;
  std::vector<RuleRow*> rules_;
  std::vector<PickerEntry> catalog_;
};

}  // namespace perivane::ui
