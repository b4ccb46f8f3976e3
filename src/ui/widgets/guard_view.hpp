#pragma once

#include <QMetaObject>
#include <QWidget>

#include <memory>
#include <optional>

#include "ui/held_controls.hpp"
#include "ui/panel_session.hpp"

class QLayout;
class QScrollArea;

namespace perivane::engine {
class GuardModel;
}

namespace perivane::ui {

class QtRedrawTimer;

// The panel's size where the screen has room for it.
inline constexpr int kPanelWidth = 620;
inline constexpr int kPanelHeight = 780;

// The panel: for the selected application, automatic control, the 5-hour usage, the stop
// threshold, the usage tiers, the connection and the task list, and the program's commands. It
// draws what its session (PanelSession) gives, whenever the session says so, and hands every
// control's use to the session. A draw leaves alone what the user holds: the keyboard focus
// stays where it is, or rests at a neutral place while its control is disabled, and comes back
// when the control is usable again; nothing scrolls. Main thread only; `model` must outlive the
// panel.
class GuardView : public QWidget {
 public:
  GuardView(engine::GuardModel& model, Shell shell, QWidget* parent = nullptr);
  ~GuardView() override;

 private:
  struct Parts;
  QLayout* buildHeader();
  QLayout* buildSelector();
  QScrollArea* buildSections();
  QLayout* buildFooter();
  void wire();
  void draw(const PanelView& view);
  // The control a widget of the panel is, if it is one.
  std::optional<ControlId> controlOf(const QWidget* widget) const;
  QWidget* widgetOf(const ControlId& control) const;
  // Moves the focus for a draw: not the user's doing, and nothing scrolls.
  void placeFocus(QWidget* widget);

  std::unique_ptr<Parts> parts_;
  std::unique_ptr<QtRedrawTimer> timer_;
  std::unique_ptr<PanelSession> session_;
  QMetaObject::Connection focusWatch_;
  bool placingFocus_ = false;
};

}  // namespace perivane::ui
