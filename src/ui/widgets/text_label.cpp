/*
 * Lays out, measures and paints plain text for one widget, and keeps the results until the text,
 * font or wrapping changes. The size hints, heightForWidth and paintEvent share laidFor, which
 * holds one layout for one width, so a paint at the width last measured costs no new layout. A
 * change of text, wrapping or font has to reset the layout, the last height-for-width answer and
 * the natural width together, or a stale size survives. Assistive tools reach the text through a
 * factory registered with the first label.
 */
#include "ui/widgets/text_label.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <cmath>

#include "ui/widgets/colors.hpp"

namespace perivane::ui {
namespace {

// The widest a label asks to be before it wraps; the layout gives it less when it has less.
constexpr int kPreferredWrapWidth = 560;

// The name is the whole text, even while the painted text is cut; other kinds go to the base
// class.
class AccessibleLabel final : public QAccessibleWidget {
 public:
  explicit AccessibleLabel(TextLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return static_cast<TextLabel*>(widget())->text();
    return QAccessibleWidget::text(kind);
  }
};

// The label has no meta-object of its own: it is recognised among plain widgets by its type.
QAccessibleInterface* accessibleLabel(const QString& className, QObject* object) {
  // Without a meta-object of its own the label reports its base's class name, "QWidget". Returning
  // nullptr leaves other objects to Qt's remaining factories.
  if (className != QLatin1String("QWidget") || !object || !object->isWidgetType()) return nullptr;
  auto* label = dynamic_cast<TextLabel*>(object);
  return label ? new AccessibleLabel(label) : nullptr;
}

}  // namespace

TextLabel::TextLabel(int pixelSize, QFont::Weight weight, Tone tone, QWidget* parent)
    : QWidget(parent), tone_(tone) {
  // A function-local static runs its initialiser once, so later labels don't register the factory
  // again.
  static const bool installed = [] {
    QAccessible::installFactory(accessibleLabel);
    return true;
  }();
  (void)installed;
  QFont f = font();
  f.setPixelSize(pixelSize);
  f.setWeight(weight);
  setFont(f);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void TextLabel::setWrap(Wrap wrap, int maxLines) {
  wrap_ = wrap;
  maxLines_ = maxLines;
  QSizePolicy policy = sizePolicy();
  // Kept in step with hasHeightForWidth(), which also answers from wrap_.
  policy.setHeightForWidth(wrap == Wrap::lines);
  setSizePolicy(policy);
  textChanged();
}

void TextLabel::setFill(bool fill) {
  fill_ = fill;
  QSizePolicy policy = sizePolicy();
  policy.setHorizontalPolicy(fill ? QSizePolicy::Expanding : QSizePolicy::Preferred);
  setSizePolicy(policy);
  updateGeometry();
}

void TextLabel::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  // Alignment only moves the text at paint time, so the measured sizes stay valid.
  update();
}

void TextLabel::setPlain(const std::string& text) {
  QString next = QString::fromStdString(text);
  if (next == text_) return;
  // The old height at the present width, before the layout is dropped.
  const int before = fill_ && isVisible() ? laidFor(width()).height : -1;
  text_ = std::move(next);
  // The caches must go before the next laidFor call: it matches on width alone and would hand back
  // the old text's layout.
  laid_ = Laid{};
  lastHfwWidth_ = -1;
  naturalWidth_ = -1;
  // A filling label that goes from two lines to two lines has the same height and skips the layout
  // pass. With -1, for a label that is hidden or doesn't fill, the pass is requested.
  if (before < 0 || laidFor(width()).height != before) updateGeometry();
  update();
  if (QAccessible::isActive()) {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
}

void TextLabel::textChanged() {
  laid_ = Laid{};
  lastHfwWidth_ = -1;
  naturalWidth_ = -1;
  updateGeometry();
  update();
}

QString TextLabel::displayText() const {
  // Forced line breaks survive in a wrapped label and become spaces in a one-line one.
  QString shown = text_;
  // The pair goes first, or "a\r\nb" would end up with two breaks instead of one.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  const QChar breakChar = wrap_ == Wrap::lines ? QChar(QChar::LineSeparator) : QChar(' ');
  shown.replace(QChar('\n'), breakChar);
  shown.replace(QChar('\r'), breakChar);
  return shown;
}

// The result refers to the single cache entry: a call with another width, or a new text, replaces
// its contents, so take what you need before calling again.
const TextLabel::Laid& TextLabel::laidFor(int width) const {
  width = std::max(width, 1);
  if (laid_.width == width && laid_.layout) return laid_;
  laid_ = Laid{};
  laid_.width = width;
  const QString shown = displayText();
  laid_.layout = std::make_unique<QTextLayout>(shown, font());
  QTextOption option;
  option.setWrapMode(wrap_ == Wrap::lines ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                          : QTextOption::NoWrap);
  option.setTextDirection(Qt::LeftToRight);
  laid_.layout->setTextOption(option);
  const QFontMetricsF metrics(font());
  qreal y = 0;
  laid_.layout->beginLayout();
  int lines = 0;
  for (;;) {
    QTextLine line = laid_.layout->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
    ++lines;
    const bool more = line.textStart() + line.textLength() < shown.size();
    // With maxLines_ 2 and text for three lines, the second line still has more behind it and is
    // cut, giving cutLine 1. Text that ends within the second line leaves `more` false and stays
    // whole.
    const bool cut = wrap_ == Wrap::none ? line.naturalTextWidth() > width
                                         : maxLines_ > 0 && lines == maxLines_ && more;
    if (cut) {
      // The rest does not fit: this line ends the label, cut with "…".
      QString rest = shown.mid(line.textStart());
      rest.replace(QChar(QChar::LineSeparator), QChar(' '));
      laid_.cutLine = lines - 1;
      laid_.elidedTail = QFontMetrics(font()).elidedText(rest, Qt::ElideRight, width);
      // Kept as a baseline because drawText at a point places the baseline there, while
      // QTextLine::draw works from the top.
      laid_.tailBaseline = line.y() + line.ascent();
      break;
    }
    if (wrap_ == Wrap::none || (maxLines_ > 0 && lines == maxLines_)) break;
  }
  laid_.layout->endLayout();
  // Rounded up so the last line keeps its fraction of a pixel, and at least one line of the font
  // high.
  laid_.height = static_cast<int>(std::ceil(std::max<qreal>(y, metrics.height())));
  return laid_;
}

int TextLabel::naturalWidth() const {
  if (naturalWidth_ < 0) {
    QTextLayout probe(displayText(), font());
    probe.beginLayout();
    qreal widest = 0;
    for (QTextLine line = probe.createLine(); line.isValid(); line = probe.createLine()) {
      // At this width practically only forced breaks end a line, so the widest line is the longest
      // paragraph. A result of 83.2 becomes 84, plus one pixel to spare.
      line.setLineWidth(1e6);
      widest = std::max(widest, line.naturalTextWidth());
    }
    probe.endLayout();
    naturalWidth_ = static_cast<int>(std::ceil(widest)) + 1;
  }
  return naturalWidth_;
}

QSize TextLabel::sizeHint() const {
  const int minimum = minimumSizeHint().width();
  int width = fill_ ? minimum : naturalWidth();
  // A natural width of 900 is asked for as 560, one of 300 stays 300.
  if (wrap_ == Wrap::lines && !fill_) width = std::min(width, kPreferredWrapWidth);
  return QSize(width, wrap_ == Wrap::lines ? heightForWidth(width) : laidFor(width).height);
}

QSize TextLabel::minimumSizeHint() const {
  // Any width will do: the text wraps or is cut instead of pushing its neighbours away. The
  // height of a wrapping label at its width comes from heightForWidth; asking for the height it
  // would need at the narrowest width would make the panel far taller than its content.
  const QFontMetrics metrics(font());
  const int narrow = metrics.horizontalAdvance(QStringLiteral("…")) * 3;
  const int width = fill_ ? narrow : std::min(naturalWidth(), narrow);
  return QSize(width, wrap_ == Wrap::none ? laidFor(width).height : metrics.height());
}

int TextLabel::heightForWidth(int width) const {
  if (wrap_ != Wrap::lines) return laidFor(width).height;
  // Held apart from laid_, since a call for another width in between replaces the layout but not
  // this answer.
  if (width == lastHfwWidth_) return lastHfwHeight_;
  lastHfwWidth_ = width;
  lastHfwHeight_ = laidFor(width).height;
  return lastHfwHeight_;
}

void TextLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor color;
  switch (tone_) {
    case Tone::primary:
      color = palette().color(QPalette::WindowText);
      break;
    case Tone::secondary:
      color = secondaryText(palette());
      break;
    case Tone::orange:
      color = tint(Tint::orange, palette());
      break;
  }
  if (!isEnabled()) color.setAlphaF(color.alphaF() * 0.5f);
  painter.setPen(color);
  const Laid& laid = laidFor(width());
  // Centred vertically in whatever height the layout gave.
  const qreal top = std::max<qreal>(0, (height() - laid.height) / 2.0);
  const bool right = alignment_ & Qt::AlignRight;
  for (int i = 0; i < laid.layout->lineCount(); ++i) {
    // The cut line is skipped here and its shortened text drawn after the loop, or both would
    // overlap.
    if (i == laid.cutLine) continue;
    const QTextLine line = laid.layout->lineAt(i);
    const qreal x = right ? width() - line.naturalTextWidth() : 0;
    line.draw(&painter, QPointF(x, top));
  }
  if (laid.cutLine >= 0) {
    const qreal x = right ? width() - QFontMetricsF(font()).horizontalAdvance(laid.elidedTail) : 0;
    painter.setFont(font());
    painter.drawText(QPointF(x, top + laid.tailBaseline), laid.elidedTail);
  }
}

void TextLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) textChanged();
  QWidget::changeEvent(event);
}

}  // namespace perivane::ui
