#pragma once

#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>
#include <unordered_map>
#include <vector>

#include "ui/panel_commands.hpp"
#include "ui/panel_view.hpp"
#include "ui/widgets/card.hpp"
#include "ui/widgets/text_label.hpp"

namespace perivane::ui {

// One task: its dot, title (two lines at most) and status, and either the resume checkbox or
// the release button of an uncertain record.
class TaskRow : public Card {
 public:
  TaskRow(PanelCommands& commands, QWidget* parent = nullptr);
  void apply(const TaskRowView& view);

  // The row's two controls, of which it shows one.
  QCheckBox* checkbox() const { return checkbox_; }
  QPushButton* releaseButton() const { return release_; }

 private:
  Dot* dot_;
  TextLabel* title_;
  TextLabel* status_;
  QCheckBox* checkbox_;
  QPushButton* release_;
  std::string id_;
};

// The task rows, kept by task id: a refresh updates the rows that stay in place, adds and
// removes the others, and moves rows only when the order changed.
class TaskList : public QWidget {
 public:
  TaskList(PanelCommands& commands, QWidget* parent = nullptr);
  // Rows that are new or moved are put into the keyboard order after `before` (the control
  // above the list) and each other, in the list's order.
  void apply(const std::vector<TaskRowView>& rows, QWidget* before);

 private:
  PanelCommands& commands_;
  QVBoxLayout* layout_;
  std::unordered_map<std::string, TaskRow*> rows_;
  std::vector<std::string> order_;
};

}  // namespace perivane::ui
