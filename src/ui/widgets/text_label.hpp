#pragma once

#include <QFont>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <memory>
#include <string>

namespace perivane::ui {

// A plain-text label in the panel's sizes and tones. It breaks lines at word boundaries and,
// for a word longer than the line, anywhere; with a line limit the last line ends in "…"; a
// one-line label is cut with "…". Line breaks in the text are kept. Texts are never read as
// markup: there is no rich-text path at all. Accessible as static text with its whole text.
//
// A label that fills the width its layout gives it asks for no width of its own, so a new
// text that takes as many lines as the old one only repaints the label: no layout pass of the
// panel, which matters for a list of hundreds of rows.
class TextLabel : public QWidget {
 public:
  enum class Tone { primary, secondary, orange };
  enum class Wrap { none, lines };

  TextLabel(int pixelSize, QFont::Weight weight = QFont::Normal, Tone tone = Tone::primary,
            QWidget* parent = nullptr);

  // Wrap::lines with maxLines 0 shows every line.
  void setWrap(Wrap wrap, int maxLines = 0);
  // Takes the width the layout gives instead of asking for the text's width.
  void setFill(bool fill);
  void setAlignment(Qt::Alignment alignment);
  // Sets the text when it differs from the one shown.
  void setPlain(const std::string& text);
  const QString& text() const { return text_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return wrap_ == Wrap::lines; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Laid {
    int width = -1;
    int height = 0;
    std::unique_ptr<QTextLayout> layout;
    int cutLine = -1;  // the line drawn as `elidedTail` instead, when the text had to be cut
    QString elidedTail;
    qreal tailBaseline = 0;
  };
  QString displayText() const;
  const Laid& laidFor(int width) const;
  int naturalWidth() const;
  void textChanged();

  QString text_;
  Wrap wrap_ = Wrap::none;
  int maxLines_ = 0;
  bool fill_ = false;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
  const Tone tone_;
  mutable Laid laid_;
  mutable int lastHfwWidth_ = -1;
  mutable int lastHfwHeight_ = 0;
  mutable int naturalWidth_ = -1;
};

}  // namespace perivane::ui
