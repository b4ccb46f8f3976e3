#pragma once

#include <QWidget>

#include "ui/panel_view.hpp"

namespace perivane::ui {

// The common background of the panel's sections: a rounded rectangle filled with the primary
// text colour at a low opacity. Cards use radius 11 at 4.5 %, rule rows radius 8 at 3.5 %.
class Card : public QWidget {
 public:
  explicit Card(QWidget* parent = nullptr, qreal radius = 11, qreal opacity = 0.045);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal radius_;
  qreal opacity_;
};

// A 7 × 7 dot in mint or orange.
class Dot : public QWidget {
 public:
  explicit Dot(QWidget* parent = nullptr);
  void setTint(Tint tint);
  Tint tint() const { return tint_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Tint tint_ = Tint::orange;
};

// One of the panel's symbols as a picture, in a tint or in the primary or secondary text colour.
class SymbolView : public QWidget {
 public:
  enum class Ink { primary, secondary, mint };
  SymbolView(Symbol symbol, int size, Ink ink, QWidget* parent = nullptr);
  void setSymbol(Symbol symbol);
  Symbol symbol() const { return symbol_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Symbol symbol_;
  int size_;
  Ink ink_;
};

// A thin horizontal rule between the panel's parts.
class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace perivane::ui
