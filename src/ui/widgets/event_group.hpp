#pragma once

#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

#include <string>
#include <vector>

namespace perivane::ui {

// The collapsible "최근 기록" group: a disclosure button and, when open, the event lines, one
// per paragraph, wrapped and selectable for copying. Collapsed whenever it appears anew.
class EventGroup : public QWidget {
 public:
  explicit EventGroup(QWidget* parent = nullptr);

  // Shows the lines (hiding the group when there are none).
  void setLines(const std::vector<std::string>& lines);
  QToolButton* toggle() const { return toggle_; }

 private:
  class Lines;
  void setOpen(bool open);

  QToolButton* toggle_;
  Lines* text_;
  std::vector<std::string> shown_;
};

}  // namespace perivane::ui
