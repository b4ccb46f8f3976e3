#pragma once

#include <cstddef>
#include <string>

#include "core/provider.hpp"

namespace perivane::ui {

// What the panel's controls ask for, whatever moved them: the mouse, the keyboard or an
// assistive tool's action. The widgets call it directly; the panel session carries each request
// to the engine for the selected application. Main thread only.
class PanelCommands {
 public:
  virtual ~PanelCommands() = default;

  virtual void showTab(Provider provider) = 0;
  virtual void setControl(bool on) = 0;
  virtual void requestPermission() = 0;
  virtual void moveThreshold(int value) = 0;
  virtual void refresh() = 0;
  virtual void select(const std::string& id, bool value) = 0;
  virtual void release(const std::string& id) = 0;

  virtual void setSwitchModels(bool on) = 0;
  virtual void loadCatalog() = 0;
  // The boundary field of the rule at `index`: its text as typed so far, then kept (Enter, the
  // focus leaving it) or dropped (Escape).
  virtual void editBoundary(std::size_t index, const std::string& text) = 0;
  virtual void commitBoundary(std::size_t index) = 0;
  virtual void dropBoundary(std::size_t index) = 0;
  virtual void removeRule(std::size_t index) = 0;
  virtual void chooseModel(std::size_t index, const std::string& model) = 0;
  virtual void chooseEffort(std::size_t index, const std::string& effort) = 0;
  virtual void addRule() = 0;

  virtual void toggleLaunchAtLogin() = 0;
  virtual void toggleNotifications() = 0;
  virtual void quit() = 0;
};

}  // namespace perivane::ui
