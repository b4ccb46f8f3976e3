#include "ui/widgets/focus_rest.hpp"

#include <QKeyEvent>

namespace perivane::ui {

FocusRest::FocusRest(QWidget* parent) : QWidget(parent) {
  setObjectName("focusRest");
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(0, 0, 1, 1);
}

void FocusRest::hold(QWidget* control) {
  held_ = control;
  // A screen reader names the control the user is still on.
  setAccessibleName(control != nullptr ? control->accessibleName() : QString());
  setFocus(Qt::OtherFocusReason);
}

bool FocusRest::focusNextPrevChild(bool next) {
  QWidget* start = held_ ? held_.data() : this;
  QWidget* at = start;
  // The window's focus chain is a ring: one turn at most.
  for (;;) {
    at = next ? at->nextInFocusChain() : at->previousInFocusChain();
    if (at == nullptr || at == start) return false;
    if (at != this && at->window() == window() && (at->focusPolicy() & Qt::TabFocus) &&
        at->isEnabled() && at->isVisible()) {
      at->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
}

void FocusRest::keyPressEvent(QKeyEvent* event) {
  // No key reaches a control the user did not move to.
  event->accept();
}

}  // namespace perivane::ui
