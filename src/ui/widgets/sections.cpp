#include "ui/widgets/sections.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "ui/texts.hpp"
#include "ui/widgets/colors.hpp"
#include "ui/widgets/symbols.hpp"

namespace perivane::ui {
namespace {

TextLabel* label(const char* content, int size, QFont::Weight weight, TextLabel::Tone tone,
                 QWidget* parent) {
  auto* made = new TextLabel(size, weight, tone, parent);
  made->setPlain(content);
  return made;
}

QVBoxLayout* padded(QWidget* card, int spacing) {
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(spacing);
  return layout;
}

}  // namespace

ControlCard::ControlCard(PanelCommands& commands, QWidget* parent) : Card(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 14, 14, 14);
  row->setSpacing(6);
  symbol_ = new SymbolView(Symbol::pauseCircle, 16, SymbolView::Ink::primary, this);
  row->addWidget(symbol_, 0, Qt::AlignVCenter);
  label_ = new TextLabel(14, QFont::DemiBold, TextLabel::Tone::primary, this);
  label_->setObjectName("controlLabel");
  row->addWidget(label_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  switch_ = new SwitchButton(this);
  switch_->setObjectName("controlSwitch");
  switch_->setAccessibleName(QString::fromUtf8(text::kControlSwitch));
  row->addWidget(switch_, 0, Qt::AlignVCenter);
  // Toggled, not clicked: an assistive tool's toggle action changes the value without a click,
  // and must reach the engine as well (the draws set it with signals blocked).
  QObject::connect(switch_, &SwitchButton::toggled, this,
                   [&commands](bool on) { commands.setControl(on); });
}

void ControlCard::apply(const ControlCardView& view) {
  symbol_->setSymbol(view.symbol);
  label_->setPlain(view.label);
  const QSignalBlocker quiet(switch_);
  if (switch_->isChecked() != view.on) switch_->setChecked(view.on);
  switch_->setEnabled(view.switchEnabled);
}

PermissionCard::PermissionCard(PanelCommands& commands, QWidget* parent) : Card(parent) {
  setObjectName("permissionCard");
  auto* stack = padded(this, 8);
  stack->addWidget(
      label(text::kPermissionTitle, 13, QFont::DemiBold, TextLabel::Tone::primary, this));
  auto* body = label(text::kPermissionBody, 11, QFont::Normal, TextLabel::Tone::secondary, this);
  body->setWrap(TextLabel::Wrap::lines);
  body->setFill(true);
  stack->addWidget(body);
  auto* button = new QPushButton(QString::fromUtf8(text::kPermissionButton), this);
  button->setObjectName("permissionButton");
  button->setAccessibleName(QString::fromUtf8(text::kPermissionButton));
  stack->addWidget(button, 0, Qt::AlignLeft);
  hint_ = new TextLabel(11, QFont::Normal, TextLabel::Tone::orange, this);
  hint_->setObjectName("permissionHint");
  hint_->setWrap(TextLabel::Wrap::lines);
  hint_->setFill(true);
  hint_->hide();
  stack->addWidget(hint_);
  QObject::connect(button, &QPushButton::clicked, this,
                   [&commands] { commands.requestPermission(); });
}

void PermissionCard::apply(const std::optional<std::string>& hint) {
  hint_->setPlain(hint.value_or(std::string()));
  hint_->setVisible(hint.has_value());
}

QuotaCard::QuotaCard(QWidget* parent) : Card(parent) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(14, 14, 14, 14);
  stack->setSpacing(10);
  auto* row = new QHBoxLayout;
  stack->addLayout(row);

  auto* left = new QVBoxLayout;
  left->setSpacing(5);
  auto* title = new QHBoxLayout;
  title->setSpacing(4);
  title->addWidget(new SymbolView(Symbol::clock, 12, SymbolView::Ink::secondary, this), 0,
                   Qt::AlignVCenter);
  title->addWidget(label(text::kQuotaTitle, 12, QFont::Normal, TextLabel::Tone::secondary, this), 0,
                   Qt::AlignVCenter);
  title->addStretch(1);
  left->addLayout(title);
  auto* figureRow = new QHBoxLayout;
  figureRow->setSpacing(5);
  figure_ = new TextLabel(35, QFont::DemiBold, TextLabel::Tone::primary, this);
  figure_->setObjectName("remainingFigure");
  auto* left_word = label(text::kLeft, 12, QFont::Normal, TextLabel::Tone::secondary, this);
  // On the figure's baseline: both sit on the bottom, the small word lifted by the difference
  // of the two fonts' descents.
  const int lift =
      QFontMetrics(figure_->font()).descent() - QFontMetrics(left_word->font()).descent();
  auto* wordBox = new QVBoxLayout;
  wordBox->setContentsMargins(0, 0, 0, std::max(0, lift));
  wordBox->addStretch(1);
  wordBox->addWidget(left_word);
  figureRow->addWidget(figure_, 0, Qt::AlignBottom);
  figureRow->addLayout(wordBox);
  // How old a stale figure is, on the same baseline.
  stale_ = new TextLabel(11, QFont::DemiBold, TextLabel::Tone::orange, this);
  stale_->setObjectName("staleReading");
  stale_->hide();
  const int staleLift =
      QFontMetrics(figure_->font()).descent() - QFontMetrics(stale_->font()).descent();
  auto* staleBox = new QVBoxLayout;
  staleBox->setContentsMargins(4, 0, 0, std::max(0, staleLift));
  staleBox->addStretch(1);
  staleBox->addWidget(stale_);
  figureRow->addLayout(staleBox);
  figureRow->addStretch(1);
  left->addLayout(figureRow);
  row->addLayout(left);
  row->addStretch(1);

  auto* right = new QVBoxLayout;
  right->setSpacing(6);
  weekly_ = new TextLabel(11, QFont::Normal, TextLabel::Tone::primary, this);
  weekly_->setObjectName("weeklyWindow");
  weekly_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  weekly_->hide();
  right->addWidget(weekly_, 0, Qt::AlignRight);
  auto* weekly = label(text::kWeeklyExcluded, 11, QFont::Normal, TextLabel::Tone::secondary, this);
  weekly->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  right->addWidget(weekly, 0, Qt::AlignRight);
  reset_ = new TextLabel(11, QFont::Normal, TextLabel::Tone::primary, this);
  reset_->setObjectName("resetTime");
  reset_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  right->addWidget(reset_, 0, Qt::AlignRight);
  pace_ = new TextLabel(11, QFont::Normal, TextLabel::Tone::secondary, this);
  pace_->setObjectName("pace");
  pace_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  pace_->hide();
  right->addWidget(pace_, 0, Qt::AlignRight);
  right->addStretch(1);
  row->addLayout(right);

  chart_ = new UsageChartView(this);
  stack->addWidget(chart_);
}

void QuotaCard::apply(const QuotaCardView& view) {
  figure_->setPlain(view.remaining);
  weekly_->setPlain(view.weekly.value_or(std::string()));
  weekly_->setVisible(view.weekly.has_value());
  chart_->apply(view.window, view.week);
  stale_->setPlain(view.stale.value_or(std::string()));
  stale_->setVisible(view.stale.has_value());
  reset_->setPlain(view.reset.value_or(std::string()));
  reset_->setVisible(view.reset.has_value());
  pace_->setPlain(view.pace.value_or(std::string()));
  pace_->setVisible(view.pace.has_value());
}

void PanelSlider::wheelEvent(QWheelEvent* event) {
  if (!hasFocus()) {
    event->ignore();  // to the scrolling area
    return;
  }
  QSlider::wheelEvent(event);
}

ThresholdCard::ThresholdCard(PanelCommands& commands, QWidget* parent) : Card(parent) {
  auto* stack = padded(this, 8);
  auto* top = new QHBoxLayout;
  top->addWidget(label(text::kThresholdTitle, 12, QFont::Medium, TextLabel::Tone::primary, this));
  top->addStretch(1);
  value_ = new TextLabel(12, QFont::DemiBold, TextLabel::Tone::primary, this);
  value_->setObjectName("thresholdValue");
  value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // As wide as the widest value, so the row does not shift while the slider moves.
  value_->setMinimumWidth(QFontMetrics(value_->font())
                              .horizontalAdvance(QString::fromUtf8(text::kThresholdPrefix) + "99" +
                                                 QString::fromUtf8(text::kThresholdSuffix)));
  top->addWidget(value_);
  stack->addLayout(top);
  slider_ = new PanelSlider(Qt::Horizontal, this);
  slider_->setObjectName("thresholdSlider");
  slider_->setRange(0, 99);
  slider_->setSingleStep(1);
  slider_->setPageStep(5);
  slider_->setFocusPolicy(Qt::StrongFocus);
  slider_->setAccessibleName(QString::fromUtf8(text::kThresholdTitle));
  stack->addWidget(slider_);
  usage_ = new TextLabel(10, QFont::Normal, TextLabel::Tone::secondary, this);
  usage_->setObjectName("thresholdUsage");
  usage_->setWrap(TextLabel::Wrap::lines);
  usage_->setFill(true);
  stack->addWidget(usage_);
  QObject::connect(slider_, &QSlider::valueChanged, this,
                   [&commands](int value) { commands.moveThreshold(value); });
}

void ThresholdCard::apply(const ThresholdCardView& view) {
  value_->setPlain(view.value);
  usage_->setPlain(view.usage);
  {
    const QSignalBlocker quiet(slider_);
    if (slider_->value() != view.slider) slider_->setValue(view.slider);
  }
  slider_->setEnabled(view.sliderEnabled);
  // Mint, in the theme's shade: the filled part of the groove is drawn in the highlight colour.
  // A disabled slider keeps the palette's own dimmed colour.
  QPalette palette = slider_->palette();
  const QColor mint = tint(Tint::mint, this->palette());
  if (palette.color(QPalette::Active, QPalette::Highlight) != mint) {
    palette.setColor(QPalette::Active, QPalette::Highlight, mint);
    palette.setColor(QPalette::Inactive, QPalette::Highlight, mint);
    slider_->setPalette(palette);
  }
}

ConnectionRow::ConnectionRow(PanelCommands& commands, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  dot_ = new Dot(this);
  dot_->setObjectName("connectionDot");
  row->addWidget(dot_, 0, Qt::AlignVCenter);
  message_ = new TextLabel(11, QFont::Normal, TextLabel::Tone::primary, this);
  message_->setObjectName("connectionMessage");
  message_->setWrap(TextLabel::Wrap::lines);
  message_->setFill(true);
  row->addWidget(message_, 1, Qt::AlignVCenter);
  refresh_ = new SymbolButton(Symbol::arrowClockwise, 14, text::kRefresh, this);
  refresh_->setObjectName("refreshButton");
  row->addWidget(refresh_, 0, Qt::AlignVCenter);
  QObject::connect(refresh_, &QToolButton::clicked, this, [&commands] { commands.refresh(); });
}

void ConnectionRow::apply(const ConnectionRowView& view) {
  dot_->setTint(view.dot);
  message_->setPlain(view.message);
  refresh_->setEnabled(view.refreshEnabled);
}

TaskHeader::TaskHeader(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(label(text::kTaskList, 15, QFont::DemiBold, TextLabel::Tone::primary, this), 0,
                 Qt::AlignVCenter);
  count_ = new TextLabel(11, QFont::Normal, TextLabel::Tone::secondary, this);
  count_->setObjectName("runningCount");
  row->addWidget(count_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(label(text::kResumeColumn, 10, QFont::Normal, TextLabel::Tone::secondary, this), 0,
                 Qt::AlignVCenter);
}

void TaskHeader::apply(const std::string& runningCount) {
  count_->setPlain(runningCount);
}

SymbolButton::SymbolButton(Symbol symbol, int size, const char* accessibleName, QWidget* parent)
    : QToolButton(parent) {
  setAutoRaise(true);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QString::fromUtf8(accessibleName));
  setToolTip(QString::fromUtf8(accessibleName));
  setButtonSymbol(this, symbol, size);
}

void SymbolButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  option.features &= ~QStyleOptionToolButton::HasMenu;
  painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

}  // namespace perivane::ui
