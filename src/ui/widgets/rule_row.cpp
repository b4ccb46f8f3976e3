#include "ui/widgets/rule_row.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "ui/texts.hpp"
#include "ui/widgets/symbols.hpp"
#include "ui/widgets/text_label.hpp"

namespace perivane::ui {
namespace {

void fill(QComboBox* picker, const std::vector<PickerEntry>& entries) {
  const QSignalBlocker quiet(picker);
  picker->clear();
  QStringList labels;
  labels.reserve(static_cast<qsizetype>(entries.size()));
  for (const PickerEntry& entry : entries) labels.push_back(QString::fromStdString(entry.label));
  picker->addItems(labels);
}

void select(QComboBox* picker, std::size_t index) {
  const QSignalBlocker quiet(picker);
  if (picker->currentIndex() != static_cast<int>(index)) {
    picker->setCurrentIndex(static_cast<int>(index));
  }
}

RulePicker* picker(const char* name, QWidget* parent) {
  auto* box = new RulePicker(parent);
  box->setAccessibleName(QString::fromUtf8(name));
  box->setFocusPolicy(Qt::StrongFocus);
  // Long model names are cut, not allowed to widen the card.
  box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  box->setMinimumContentsLength(4);
  return box;
}

// The boundary field is 40 points wide, and wider where the style's frame and the font need more
// room to show "100" whole.
constexpr int kBoundaryWidth = 40;

}  // namespace

void RulePicker::wheelEvent(QWheelEvent* event) {
  if (!hasFocus()) {
    event->ignore();  // to the scrolling area
    return;
  }
  QComboBox::wheelEvent(event);
}

RuleRow::RuleRow(std::size_t index, PanelCommands& commands, QWidget* parent)
    : Card(parent, 8, 0.035), index_(index), commands_(commands) {
  setObjectName(QStringLiteral("rule:%1").arg(index));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(7);

  auto* first = new QHBoxLayout;
  first->setSpacing(6);
  auto* remaining = new TextLabel(11, QFont::Normal, TextLabel::Tone::primary, this);
  remaining->setPlain(text::kRemaining);
  first->addWidget(remaining);
  boundary_ = new QLineEdit(this);
  boundary_->setObjectName("boundary");
  boundary_->installEventFilter(this);
  boundary_->setPlaceholderText(QString::fromUtf8(text::kBoundaryPlaceholder));
  boundary_->setAccessibleName(QString::fromUtf8(text::kBoundary));
  boundary_->setAlignment(Qt::AlignRight);
  fitBoundary();
  first->addWidget(boundary_);
  auto* above = new TextLabel(11, QFont::Normal, TextLabel::Tone::primary, this);
  above->setPlain(text::kAboveTier);
  first->addWidget(above);
  first->addStretch(1);
  remove_ = new QToolButton(this);
  remove_->setObjectName("remove");
  remove_->setAutoRaise(true);
  remove_->setFocusPolicy(Qt::StrongFocus);
  remove_->setAccessibleName(QString::fromUtf8(text::kRemoveRule));
  remove_->setToolTip(QString::fromUtf8(text::kRemoveRule));
  setButtonSymbol(remove_, Symbol::minusCircle, 16);
  first->addWidget(remove_);
  layout->addLayout(first);

  auto* second = new QHBoxLayout;
  second->setSpacing(8);
  model_ = picker(text::kModelPicker, this);
  model_->setObjectName("model");
  effort_ = picker(text::kEffortPicker, this);
  effort_->setObjectName("effort");
  effort_->setFixedWidth(115);
  second->addWidget(model_, 1);
  second->addWidget(effort_);
  layout->addLayout(second);

  // What the user types is a draft until it is kept (Enter, leaving the field) or dropped
  // (Escape). A text set by an assistive tool while the field has no focus is kept at once. The
  // draws set the text with signals blocked.
  QObject::connect(boundary_, &QLineEdit::textChanged, this, [this](const QString& text) {
    commands_.editBoundary(index_, text.toStdString());
    if (!boundary_->hasFocus()) commands_.commitBoundary(index_);
  });
  QObject::connect(boundary_, &QLineEdit::editingFinished, this,
                   [this] { commands_.commitBoundary(index_); });
  QObject::connect(remove_, &QToolButton::clicked, this, [this] { commands_.removeRule(index_); });
  // The current index, whatever changed it (a click, the keyboard, an assistive tool); the draws
  // fill and select with signals blocked.
  QObject::connect(model_, &QComboBox::currentIndexChanged, this, [this](int i) {
    const auto at = static_cast<std::size_t>(i);
    if (i < 0 || at >= modelEntries_.size() || at == modelChosen_) return;
    commands_.chooseModel(index_, modelEntries_[at].value);
  });
  QObject::connect(effort_, &QComboBox::currentIndexChanged, this, [this](int i) {
    const auto at = static_cast<std::size_t>(i);
    if (i < 0 || at >= effortEntries_.size() || at == effortChosen_) return;
    commands_.chooseEffort(index_, effortEntries_[at].value);
  });
}

bool RuleRow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == boundary_) {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      commands_.dropBoundary(index_);
      return true;
    }
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) fitBoundary();
  }
  return Card::eventFilter(watched, event);
}

void RuleRow::fitBoundary() {
  // As QLineEdit sizes itself, for "100" instead of its usual 17 characters.
  QStyleOptionFrame option;
  option.initFrom(boundary_);
  option.lineWidth = boundary_->hasFrame() ? boundary_->style()->pixelMetric(
                                                 QStyle::PM_DefaultFrameWidth, &option, boundary_)
                                           : 0;
  const QFontMetrics metrics = boundary_->fontMetrics();
  const QMargins margins = boundary_->textMargins();
  constexpr int kInnerMargin = 2;  // QLineEdit's own horizontal margin, on each side
  const QSize text(metrics.horizontalAdvance(QStringLiteral("100")) + 2 * kInnerMargin +
                       margins.left() + margins.right(),
                   metrics.height());
  const int needed =
      boundary_->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, boundary_).width();
  boundary_->setFixedWidth(std::max(kBoundaryWidth, needed));
}

void RuleRow::apply(const TierCardView& card, const RuleRowView& view, bool catalogChanged) {
  // The session's view already holds what the user is typing, so this never overwrites it.
  if (boundary_->text().toStdString() != view.boundary) {
    const QSignalBlocker quiet(boundary_);
    boundary_->setText(QString::fromStdString(view.boundary));
  }

  if (catalogChanged || !modelsFilled_ || view.unknownModel != shownUnknown_) {
    std::vector<PickerEntry> entries = card.modelEntries(view);
    if (!modelsFilled_ || entries != modelEntries_) {
      modelEntries_ = std::move(entries);
      fill(model_, modelEntries_);
    }
    shownUnknown_ = view.unknownModel;
    modelsFilled_ = true;
  }
  modelChosen_ = view.modelIndex;
  select(model_, modelChosen_);

  if (view.efforts != effortEntries_ || effort_->count() == 0) {
    effortEntries_ = view.efforts;
    fill(effort_, effortEntries_);
  }
  effortChosen_ = view.effortIndex;
  select(effort_, effortChosen_);

  setEnabled(!card.locked);
}

}  // namespace perivane::ui
