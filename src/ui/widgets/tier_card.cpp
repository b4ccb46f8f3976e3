/*
 * Builds a settings card once and afterwards adjusts it to each view passed to apply. User actions
 * leave through PanelCommands, and new state comes back in as a view, so the card's own handlers
 * change no widget. Rule rows are matched to view.rules by position, and apply grows or shrinks
 * their list before filling them. The card keeps a copy of the catalog only to tell the rows
 * whether it changed.
 */
#include "ui/widgets/tier_card.hpp"

#include <QHBoxLayout>
#include <QSignalBlocker>

#include "ui/texts.hpp"
#include "ui/widgets/symbols.hpp"

namespace perivane::ui {
namespace {

// The parent owns the label; the caller still has to place it in a layout.
TextLabel* note(const char* content, QWidget* parent) {
  auto* label = new TextLabel(10, QFont::Normal, TextLabel::Tone::secondary, parent);
  label->setWrap(TextLabel::Wrap::lines);
  label->setFill(true);
  label->setPlain(content);
  return label;
}

}  // namespace

TierCard::TierCard(PanelCommands& commands, QWidget* parent) : Card(parent), commands_(commands) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(10);

  auto* top = new QHBoxLayout;
  auto* title = new TextLabel(13, QFont::DemiBold, TextLabel::Tone::primary, this);
  title->setPlain(text::kSwitchModels);
  top->addWidget(title);
  top->addStretch(1);
  switch_ = new SwitchButton(this);
  switch_->setAccessibleName(QString::fromUtf8(text::kSwitchModels));
  switch_->setObjectName("switchModels");
  top->addWidget(switch_);
  layout->addLayout(top);

  auto* catalogRow = new QHBoxLayout;
  catalogRow->setSpacing(8);
  catalogLine_ = new TextLabel(10, QFont::Normal, TextLabel::Tone::secondary, this);
  catalogLine_->setWrap(TextLabel::Wrap::lines);
  catalogLine_->setObjectName("catalogLine");
  catalogLine_->setFill(true);
  catalogRow->addWidget(catalogLine_, 1);
  load_ = new QPushButton(QString::fromUtf8(text::kLoadCatalog), this);
  QFont f = load_->font();
  f.setPixelSize(11);
  load_->setFont(f);
  load_->setAccessibleName(QString::fromUtf8(text::kLoadCatalog));
  load_->setObjectName("loadCatalog");
  catalogRow->addWidget(load_, 0, Qt::AlignVCenter);
  layout->addLayout(catalogRow);

  claudeNote_ = note(text::kClaudeCatalogNote, this);
  claudeNote_->setObjectName("claudeNote");
  layout->addWidget(claudeNote_);

  // The rows get a box of their own, so new ones can be appended and all hidden together without
  // touching the widgets below.
  rulesBox_ = new QWidget(this);
  rulesLayout_ = new QVBoxLayout(rulesBox_);
  rulesLayout_->setContentsMargins(0, 0, 0, 0);
  rulesLayout_->setSpacing(10);
  layout->addWidget(rulesBox_);

  addRow_ = new QWidget(this);
  auto* addLayout = new QHBoxLayout(addRow_);
  addLayout->setContentsMargins(0, 0, 0, 0);
  add_ = new QPushButton(QString::fromUtf8(text::kAddRule), addRow_);
  add_->setAccessibleName(QString::fromUtf8(text::kAddRule));
  add_->setObjectName("addRule");
  setButtonSymbol(add_, Symbol::plus, 12);
  addLayout->addWidget(add_);
  addLayout->addStretch(1);
  auto* order = new TextLabel(10, QFont::Normal, TextLabel::Tone::secondary, addRow_);
  order->setPlain(text::kRuleOrder);
  addLayout->addWidget(order);
  layout->addWidget(addRow_);

  validation_ = new TextLabel(11, QFont::Normal, TextLabel::Tone::orange, this);
  validation_->setWrap(TextLabel::Wrap::lines);
  validation_->setObjectName("validation");
  validation_->setFill(true);
  layout->addWidget(validation_);
  note_ = note(text::kTierNote, this);
  layout->addWidget(note_);

  // Toggled, not clicked: an assistive tool's toggle action must reach the engine too.
  QObject::connect(switch_, &SwitchButton::toggled, this,
                   [this](bool on) { commands_.setSwitchModels(on); });
  QObject::connect(load_, &QPushButton::clicked, this, [this] { commands_.loadCatalog(); });
  QObject::connect(add_, &QPushButton::clicked, this, [this] { commands_.addRule(); });
}

void TierCard::apply(const TierCardView& view) {
  {
    // Without the blocker, setChecked would emit toggled and send the view's own state back as a
    // command.
    const QSignalBlocker quiet(switch_);
    if (switch_->isChecked() != view.switchModels) switch_->setChecked(view.switchModels);
  }
  switch_->setEnabled(!view.locked);
  catalogLine_->setPlain(view.catalogLine);
  load_->setEnabled(!view.locked);
  claudeNote_->setVisible(view.claudeNote);

  // Compared before the copy is replaced, as afterwards the two would always be equal.
  const bool catalogChanged = view.catalog != catalog_;
  if (catalogChanged) catalog_ = view.catalog;
  // Surplus rows go from the end, so those that remain keep the index they were built with: going
  // from four to two deletes rows 3 and 2. Deleting a row also takes it out of its layout.
  while (rules_.size() > view.rules.size()) {
    delete rules_.back();
    rules_.pop_back();
  }
  while (rules_.size() < view.rules.size()) {
    // The size before the push is the new row's index: with two rows present it gets 2.
    auto* row = new RuleRow(rules_.size(), commands_, rulesBox_);
    rulesLayout_->addWidget(row);
    // A child added to a parent already on screen has to be shown explicitly.
    row->show();
    // Into the keyboard order after the row above (or the catalog button), before "구간 추가".
    QWidget* previous =
        rules_.empty() ? static_cast<QWidget*>(load_) : rules_.back()->controls().back();
    // Each control is placed after the one before it, and the next new row continues from this
    // row's last control, so controls() must not be empty.
    for (QWidget* control : row->controls()) {
      QWidget::setTabOrder(previous, control);
      previous = control;
    }
    rules_.push_back(row);
  }
  // Both loops above leave the two lists equally long, so one index serves both.
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    rules_[i]->apply(view, view.rules[i], catalogChanged);
  }

  // Hidden when empty too, since a layout leaves out hidden widgets and their spacing.
  rulesBox_->setVisible(view.switchModels && !view.rules.empty());
  addRow_->setVisible(view.switchModels);
  add_->setEnabled(view.addEnabled);
  validation_->setPlain(view.validationError.value_or(std::string()));
  // An error that arrives while switching is off sets the text but stays hidden.
  validation_->setVisible(view.switchModels && view.validationError.has_value());
  note_->setVisible(view.switchModels);
}

}  // namespace perivane::ui
