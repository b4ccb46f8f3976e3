#include "claude_window.hpp"

#include <algorithm>

namespace perivane::claude_window {
namespace {

ViewNode node(std::string key, std::string role, std::string title, std::string description = {}) {
  ViewNode out;
  out.key = std::move(key);
  out.role = std::move(role);
  out.title = std::move(title);
  out.description = std::move(description);
  return out;
}

ViewNode text(std::string key, std::string value) {
  ViewNode out = node(std::move(key), "AXStaticText", {});
  out.value = std::move(value);
  return out;
}

bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; });
}

std::optional<size_t> indexAfter(const std::string& key, const std::string& prefix) {
  if (key.rfind(prefix, 0) != 0) return std::nullopt;
  try {
    return std::stoul(key.substr(prefix.size()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

ClaudeWindow::ClaudeWindow(Clock& clock) : clock_(clock) {
  models_ = {{"Opus 4.1", "Most capable for complex work"},
             {"Sonnet 4.5", "Smart, efficient model for everyday use"},
             {"Haiku 4.5", "Fastest for quick answers"}};
  moreModels_ = {{"Claude Fable 3 (legacy)", ""}};
  efforts_ = {"Low", "Medium", "High", "Max"};
}

void ClaudeWindow::addTask(Task task) {
  tasks_.push_back(std::move(task));
  changed();
}

void ClaudeWindow::openTask(size_t index) {
  if (index >= tasks_.size()) return;
  open_ = index;
  pendingOpen_.reset();
  changed();
}

void ClaudeWindow::setModels(std::vector<ModelItem> models, std::vector<ModelItem> moreModels) {
  models_ = std::move(models);
  moreModels_ = std::move(moreModels);
  changed();
}

void ClaudeWindow::setEfforts(std::vector<std::string> efforts) {
  efforts_ = std::move(efforts);
  changed();
}

void ClaudeWindow::setUsage(std::string line) {
  usage_ = std::move(line);
  changed();
}

void ClaudeWindow::setOpenDelay(double seconds) {
  openDelay_ = seconds;
}
void ClaudeWindow::setStopDelay(double seconds) {
  stopDelay_ = seconds;
}

void ClaudeWindow::setResponseLength(double seconds) {
  responseLength_ = seconds;
}

void ClaudeWindow::setSendShown(bool shown) {
  sendShown_ = shown;
  changed();
}

void ClaudeWindow::setFiller(int nodes) {
  filler_ = std::max(0, nodes);
  changed();
}

void ClaudeWindow::swapConversation(size_t index, std::string conversation,
                                    std::vector<Entry> transcript) {
  if (index >= tasks_.size()) return;
  tasks_[index].conversation = std::move(conversation);
  tasks_[index].transcript = std::move(transcript);
  changed();
}

void ClaudeWindow::setDraft(std::string text) {
  draft_ = std::move(text);
  changed();
}

void ClaudeWindow::setRunning(size_t index, bool running) {
  if (index >= tasks_.size()) return;
  tasks_[index].running = running;
  changed();
}

void ClaudeWindow::closeMenus() {
  if (menuOpen_ || moreOpen_ || effortOpen_) changed();
  menuOpen_ = moreOpen_ = effortOpen_ = false;
}

void ClaudeWindow::endResponse(size_t index) {
  std::erase_if(responsesDue_, [index](const auto& due) { return due.first == index; });
  if (index < tasks_.size()) tasks_[index].running = false;
  changed();
}

std::vector<ModelItem> ClaudeWindow::allModels() const {
  std::vector<ModelItem> all = models_;
  all.insert(all.end(), moreModels_.begin(), moreModels_.end());
  return all;
}

void ClaudeWindow::advance() {
  const double now = clock_.monotonic();
  if (pendingOpen_ && now >= openDue_) {
    open_ = *pendingOpen_;
    pendingOpen_.reset();
    changed();
  }
  for (auto due = responsesDue_.begin(); due != responsesDue_.end();) {
    if (now < due->second) {
      ++due;
      continue;
    }
    const size_t index = due->first;
    due = responsesDue_.erase(due);
    if (index < tasks_.size()) tasks_[index].running = false;
    changed();
  }
  if (stopDue_ && now >= stopDue_->second) {
    const size_t index = stopDue_->first;
    stopDue_.reset();
    endResponse(index);
  }
}

bool ClaudeWindow::press(const std::string& key) {
  advance();
  ++presses_;
  if (auto index = indexAfter(key, "task/")) {
    if (*index >= tasks_.size()) return false;
    closeMenus();
    if (openDelay_ <= 0) {
      if (open_ != index) {
        open_ = *index;
        changed();
      }
    } else if (openDelay_ != kNever) {
      pendingOpen_ = *index;
      openDue_ = clock_.monotonic() + openDelay_;
    }
    return true;
  }
  if (key == "stop") {
    if (!open_ || !tasks_[*open_].running) return false;
    if (stopDelay_ <= 0) {
      endResponse(*open_);
    } else if (stopDelay_ != kNever) {
      stopDue_ = std::pair{*open_, clock_.monotonic() + stopDelay_};
    }
    return true;
  }
  if (key == "send") {
    if (!open_ || tasks_[*open_].running || !sendShown_) return false;
    if (!blank(draft_)) {
      Task& task = tasks_[*open_];
      task.transcript.push_back({Entry::Kind::text, draft_});
      task.running = true;
      sent_.push_back(draft_);
      draft_.clear();
      if (responseLength_ != kNever) {
        responsesDue_.emplace_back(*open_, clock_.monotonic() + responseLength_);
      }
      changed();
    }
    return true;
  }
  if (key == "picker") {
    if (!open_) return false;
    if (menuOpen_) {
      closeMenus();
    } else {
      menuOpen_ = true;
      changed();
    }
    return true;
  }
  if (!menuOpen_) return false;
  if (key == "more") {
    moreOpen_ = true;
    effortOpen_ = false;
    changed();
    return true;
  }
  if (key == "effort") {
    effortOpen_ = true;
    moreOpen_ = false;
    changed();
    return true;
  }
  if (auto index = indexAfter(key, "model/")) {
    const std::vector<ModelItem> all = allModels();
    if (*index >= all.size() || !open_) return false;
    tasks_[*open_].model = all[*index].name;
    closeMenus();
    changed();
    return true;
  }
  if (auto index = indexAfter(key, "level/")) {
    if (*index >= efforts_.size() || !open_) return false;
    tasks_[*open_].effort = efforts_[*index];
    closeMenus();
    changed();
    return true;
  }
  return false;
}

bool ClaudeWindow::setValue(const std::string& key, const std::string& value) {
  advance();
  if (key != "prompt" || !open_) return false;
  draft_ = value;
  changed();
  return true;
}

bool ClaudeWindow::cancel(const std::string& key) {
  advance();
  if (key == "menu") {
    closeMenus();
    return true;
  }
  if (key == "moremenu" && moreOpen_) {
    moreOpen_ = false;
    changed();
    return true;
  }
  if (key == "effortmenu" && effortOpen_) {
    effortOpen_ = false;
    changed();
    return true;
  }
  return false;
}

unsigned long ClaudeWindow::version() {
  advance();
  return version_;
}

const ViewNode& ClaudeWindow::view() {
  advance();
  if (stale_) {
    view_ = render();
    stale_ = false;
  }
  return view_;
}

ViewNode ClaudeWindow::render() const {
  ViewNode web = node("web", "AXWebArea", {});
  if (open_) {
    web.url = "https://claude.ai/epitaxy/" + tasks_[*open_].conversation;
  } else {
    web.url = "https://claude.ai/code";
  }

  ViewNode sidebar = node("sidebar", "AXGroup", {}, "Sidebar");
  sidebar.children.push_back(node("new", "AXButton", "New session"));
  for (size_t i = 0; i < tasks_.size(); ++i) {
    const Task& task = tasks_[i];
    ViewNode button = node("task/" + std::to_string(i), "AXButton", task.title);
    if (task.running && open_ != i) {
      button.children.push_back(text("task/" + std::to_string(i) + "/running", "Running"));
    }
    sidebar.children.push_back(std::move(button));
    sidebar.children.push_back(node("options/" + std::to_string(i), "AXPopUpButton", {},
                                    "More options for " + task.title));
  }
  web.children.push_back(std::move(sidebar));

  if (filler_ > 0) {
    ViewNode filler = node("filler", "AXGroup", "Filler");
    int remaining = filler_ - 1;
    for (int chunk = 0; remaining > 0; ++chunk) {
      ViewNode group = node("filler/" + std::to_string(chunk), "AXGroup", {});
      --remaining;
      for (int i = 0; i < 499 && remaining > 0; ++i, --remaining) {
        group.children.push_back(
            text("filler/" + std::to_string(chunk) + "/" + std::to_string(i), "·"));
      }
      filler.children.push_back(std::move(group));
    }
    web.children.push_back(std::move(filler));
  }

  if (open_) {
    const Task& task = tasks_[*open_];
    ViewNode main = node("main", "AXGroup", "Task");
    main.children.push_back(node("title", "AXButton", task.title, task.title + ", rename session"));
    ViewNode details = node("details", "AXGroup", {}, "Session details");
    details.children.push_back(text("details/conversation", task.conversation));
    details.children.push_back(text("details/branch", "main"));
    main.children.push_back(std::move(details));
    ViewNode transcript = node("transcript", "AXGroup", {}, "Chat messages");
    for (size_t i = 0; i < task.transcript.size(); ++i) {
      const Entry& entry = task.transcript[i];
      const std::string key = "transcript/" + std::to_string(i);
      if (entry.kind == Entry::Kind::heading) {
        transcript.children.push_back(node(key, "AXHeading", entry.text));
      } else {
        transcript.children.push_back(text(key, entry.text));
      }
    }
    main.children.push_back(std::move(transcript));
    if (task.running) main.children.push_back(node("stop", "AXButton", "Stop"));
    main.children.push_back(
        node("picker", "AXPopUpButton",
             "Model: " + task.model + (task.effort.empty() ? "" : " · " + task.effort)));
    ViewNode prompt = node("prompt", "AXTextArea", {}, "Prompt");
    prompt.value = draft_;
    main.children.push_back(std::move(prompt));
    if (sendShown_ && !task.running) main.children.push_back(node("send", "AXButton", "Send"));
    if (!usage_.empty()) main.children.push_back(node("usage", "AXStaticText", usage_));
    web.children.push_back(std::move(main));
  }

  if (menuOpen_ && open_) {
    const Task& task = tasks_[*open_];
    ViewNode menu = node("menu", "AXMenu", "Models");
    for (size_t i = 0; i < models_.size(); ++i) {
      const ModelItem& item = models_[i];
      menu.children.push_back(node("model/" + std::to_string(i), "AXMenuItem",
                                   item.blurb.empty() ? item.name : item.name + " " + item.blurb));
    }
    if (!moreModels_.empty()) menu.children.push_back(node("more", "AXMenuItem", "More models"));
    if (!efforts_.empty()) {
      menu.children.push_back(
          node("effort", "AXMenuItem", task.effort.empty() ? "Effort" : "Effort " + task.effort));
    }
    if (moreOpen_) {
      ViewNode more = node("moremenu", "AXMenu", "More models");
      for (size_t i = 0; i < moreModels_.size(); ++i) {
        const ModelItem& item = moreModels_[i];
        more.children.push_back(
            node("model/" + std::to_string(models_.size() + i), "AXMenuItem",
                 item.blurb.empty() ? item.name : item.name + " " + item.blurb));
      }
      menu.children.push_back(std::move(more));
    }
    if (effortOpen_) {
      ViewNode levels = node("effortmenu", "AXMenu", "Effort");
      for (size_t i = 0; i < efforts_.size(); ++i) {
        levels.children.push_back(node("level/" + std::to_string(i), "AXMenuItem", efforts_[i]));
      }
      menu.children.push_back(std::move(levels));
    }
    web.children.push_back(std::move(menu));
  }

  ViewNode window = node("window", "AXWindow", "Claude");
  window.children.push_back(std::move(web));
  ViewNode app = node("app", "AXApplication", "Claude");
  app.children.push_back(std::move(window));
  return app;
}

}  // namespace perivane::claude_window
