#pragma once

#include <QPointer>
#include <QWidget>

namespace perivane::ui {

// The neutral place where the keyboard focus rests while a draw disables, hides or removes the
// control that had it (the toolkit would otherwise hand the focus to the next control and scroll
// there). It lies outside the scrolling area, so taking the focus scrolls nothing; Tab never
// lands on it; it ignores every key but Tab and Shift+Tab, which go on from the resting control
// as they would have from the control itself.
class FocusRest : public QWidget {
 public:
  explicit FocusRest(QWidget* parent);

  // Takes the focus in place of `control`.
  void hold(QWidget* control);

 protected:
  bool focusNextPrevChild(bool next) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPointer<QWidget> held_;
};

}  // namespace perivane::ui
