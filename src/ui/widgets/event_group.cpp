#include "ui/widgets/event_group.hpp"

#include <QAbstractTextDocumentLayout>
#include <QResizeEvent>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <cmath>

#include "ui/texts.hpp"

namespace perivane::ui {

// A read-only text that is always as tall as its lines at its width, so the scrolling area
// around it scrolls instead of this one.
class EventGroup::Lines : public QTextEdit {
 public:
  explicit Lines(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTabChangesFocus(true);
    setAcceptRichText(false);
    viewport()->setAutoFillBackground(false);
    QFont f = font();
    f.setPixelSize(10);
    setFont(f);
    document()->setDocumentMargin(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

  void fit() {
    document()->setTextWidth(viewport()->width());
    const int height = static_cast<int>(std::ceil(document()->size().height()));
    if (height != this->height()) setFixedHeight(height);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QTextEdit::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) fit();
  }
};

namespace {

// A disclosure button: checked while the group is open, drawn flat either way (the arrow shows
// the state).
class DisclosureButton final : public QToolButton {
 public:
  explicit DisclosureButton(QWidget* parent) : QToolButton(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    if (!isDown()) option.state &= ~(QStyle::State_On | QStyle::State_Sunken);
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
  }
};

}  // namespace

EventGroup::EventGroup(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  toggle_ = new DisclosureButton(this);
  toggle_->setText(QString::fromUtf8(text::kRecentEvents));
  toggle_->setAccessibleName(QString::fromUtf8(text::kRecentEvents));
  toggle_->setCheckable(true);
  toggle_->setAutoRaise(true);
  toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle_->setArrowType(Qt::RightArrow);
  toggle_->setFocusPolicy(Qt::StrongFocus);
  QFont f = toggle_->font();
  f.setPixelSize(11);
  toggle_->setFont(f);
  layout->addWidget(toggle_, 0, Qt::AlignLeft);
  text_ = new Lines(this);
  text_->setAccessibleName(QString::fromUtf8(text::kRecentEvents));
  text_->setObjectName("eventLines");
  text_->hide();
  layout->addWidget(text_);
  QObject::connect(toggle_, &QToolButton::toggled, this, [this](bool open) { setOpen(open); });
  hide();
}

void EventGroup::setOpen(bool open) {
  toggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  text_->setVisible(open);
  if (open) text_->fit();
}

void EventGroup::setLines(const std::vector<std::string>& lines) {
  if (lines.empty()) {
    // Gone, and collapsed again when it comes back.
    toggle_->setChecked(false);
    setVisible(false);
    shown_.clear();
    return;
  }
  setVisible(true);
  if (lines == shown_) return;
  shown_ = lines;
  QTextDocument* document = text_->document();
  document->clear();
  QTextCursor cursor(document);
  QTextBlockFormat block;
  block.setBottomMargin(4);
  const QTextCharFormat plain;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == 0) {
      cursor.setBlockFormat(block);
    } else {
      cursor.insertBlock(block);
    }
    // Inserted as text, never as markup.
    cursor.insertText(QString::fromStdString(lines[i]), plain);
  }
  if (text_->isVisible()) text_->fit();
}

}  // namespace perivane::ui
