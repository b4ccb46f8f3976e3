#include "ui/widgets/task_list.hpp"

#include <QHBoxLayout>
#include <QSignalBlocker>

#include <unordered_set>

#include "ui/texts.hpp"

namespace perivane::ui {

TaskRow::TaskRow(PanelCommands& commands, QWidget* parent) : Card(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(10);
  dot_ = new Dot(this);
  layout->addWidget(dot_, 0, Qt::AlignVCenter);
  auto* block = new QVBoxLayout;
  block->setSpacing(3);
  title_ = new TextLabel(12, QFont::Medium, TextLabel::Tone::primary, this);
  title_->setWrap(TextLabel::Wrap::lines, 2);
  title_->setObjectName("title");
  title_->setFill(true);
  status_ = new TextLabel(10, QFont::Normal, TextLabel::Tone::secondary, this);
  status_->setObjectName("status");
  status_->setFill(true);
  block->addWidget(title_);
  block->addWidget(status_);
  layout->addLayout(block, 1);
  release_ = new QPushButton(QString::fromUtf8(text::kRelease), this);
  QFont f = release_->font();
  f.setPixelSize(10);
  release_->setFont(f);
  release_->setAccessibleName(QString::fromUtf8(text::kRelease));
  release_->setObjectName("release");
  release_->hide();
  layout->addWidget(release_, 0, Qt::AlignVCenter);
  checkbox_ = new QCheckBox(this);
  checkbox_->setObjectName("resume");
  checkbox_->hide();
  layout->addWidget(checkbox_, 0, Qt::AlignVCenter);
  // Toggled, not clicked: an assistive tool's toggle action must reach the engine too (the
  // draws set the mark with signals blocked).
  QObject::connect(checkbox_, &QCheckBox::toggled, this,
                   [this, &commands](bool checked) { commands.select(id_, checked); });
  QObject::connect(release_, &QPushButton::clicked, this,
                   [this, &commands] { commands.release(id_); });
}

void TaskRow::apply(const TaskRowView& view) {
  id_ = view.id;
  dot_->setTint(view.dot);
  title_->setPlain(view.title);
  status_->setPlain(view.status);
  release_->setVisible(view.release);
  checkbox_->setVisible(!view.release);
  if (view.release) {
    const QString title = QString::fromStdString(view.title);
    if (release_->accessibleDescription() != title) release_->setAccessibleDescription(title);
    return;
  }
  const QSignalBlocker quiet(checkbox_);
  if (checkbox_->isChecked() != view.checked) checkbox_->setChecked(view.checked);
  if (checkbox_->isEnabled() != view.checkboxEnabled) checkbox_->setEnabled(view.checkboxEnabled);
  const QString name = QString::fromStdString(view.checkboxName);
  if (checkbox_->accessibleName() != name) checkbox_->setAccessibleName(name);
}

TaskList::TaskList(PanelCommands& commands, QWidget* parent)
    : QWidget(parent), commands_(commands) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(16);
}

void TaskList::apply(const std::vector<TaskRowView>& rows, QWidget* before) {
  std::vector<std::string> order;
  order.reserve(rows.size());
  std::unordered_set<std::string> wanted;
  for (const TaskRowView& view : rows) {
    // One row per id, the first one wins (the engine gives one per id already).
    if (wanted.insert(view.id).second) order.push_back(view.id);
  }
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (wanted.contains(it->first)) {
      ++it;
      continue;
    }
    delete it->second;
    it = rows_.erase(it);
  }
  std::unordered_set<std::string> added;
  std::unordered_set<std::string> applied;
  for (const TaskRowView& view : rows) {
    if (!applied.insert(view.id).second) continue;
    TaskRow*& row = rows_[view.id];
    if (!row) {
      row = new TaskRow(commands_, this);
      row->setObjectName(QString::fromStdString("task:" + view.id));
      added.insert(view.id);
    }
    row->apply(view);
  }
  if (order == order_ && added.empty()) return;

  // Rows move in the layout to the list's order; in the keyboard order only the rows that now
  // follow another row than before (or are new) move: each move walks the window's whole focus
  // chain, too slow to redo for hundreds of rows at every refresh.
  std::unordered_map<std::string, std::string> after;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    after[order_[i]] = i == 0 ? std::string() : order_[i - 1];
  }
  QWidget* previous = before;
  for (std::size_t i = 0; i < order.size(); ++i) {
    TaskRow* row = rows_.at(order[i]);
    const std::string predecessor = i == 0 ? std::string() : order[i - 1];
    const auto was = after.find(order[i]);
    QLayoutItem* item = layout_->itemAt(static_cast<int>(i));
    if (!item || item->widget() != row) {
      layout_->removeWidget(row);
      layout_->insertWidget(static_cast<int>(i), row);
      row->show();
    }
    if (added.contains(order[i]) || was == after.end() || was->second != predecessor) {
      if (previous) QWidget::setTabOrder(previous, row->releaseButton());
      QWidget::setTabOrder(row->releaseButton(), row->checkbox());
    }
    previous = row->checkbox();
  }
  order_ = std::move(order);
}

}  // namespace perivane::ui
