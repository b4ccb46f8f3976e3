/*
 * Small widgets that paint themselves from the palette. Colours are worked out on each paint
 * instead of being stored, so a changed palette shows at the next one. Setters record the new
 * value and request a repaint, which Qt carries out later from the event loop.
 */
#include "ui/widgets/card.hpp"

#include <QPainter>

#include "ui/widgets/colors.hpp"
#include "ui/widgets/symbols.hpp"

namespace perivane::ui {

Card::Card(QWidget* parent, qreal radius, qreal opacity)
    : QWidget(parent), radius_(radius), opacity_(opacity) {}

void Card::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(cardFill(palette(), opacity_));
  painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

Dot::Dot(QWidget* parent) : QWidget(parent) {
  setFixedSize(7, 7);
}

void Dot::setTint(Tint tint) {
  // An unchanged tint returns early, so callers may set it on each refresh without causing a
  // repaint.
  if (tint_ == tint) return;
  tint_ = tint;
  update();
}

void Dot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // The namespace is needed here: inside Dot, the plain name finds the member tint(), which takes
  // no arguments.
  painter.setBrush(ui::tint(tint_, palette()));
  painter.drawEllipse(QRectF(rect()));
}

SymbolView::SymbolView(Symbol symbol, int size, Ink ink, QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size), ink_(ink) {
  setFixedSize(size, size);
}

void SymbolView::setSymbol(Symbol symbol) {
  if (symbol_ == symbol) return;
  symbol_ = symbol;
  update();
}

void SymbolView::paintEvent(QPaintEvent*) {
  QColor color;
  switch (ink_) {
    case Ink::primary:
      color = palette().color(QPalette::WindowText);
      break;
    case Ink::secondary:
      color = secondaryText(palette());
      break;
    case Ink::mint:
      color = tint(Tint::mint, palette());
      break;
  }
  QPainter painter(this);
  // The screen's pixel ratio is passed at paint time, so the symbol can follow a window moved to a
  // screen of another scale.
  painter.drawPixmap(0, 0, symbolPixmap(symbol_, size_, color, devicePixelRatioF()));
}

Divider::Divider(QWidget* parent) : QWidget(parent) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), cardFill(palette(), 0.14));
}

}  // namespace perivane::ui
