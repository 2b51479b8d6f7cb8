// A text answer (the executable report, the install notice): read-only,
// monospace, selectable and copyable with the keyboard and the mouse, and
// Ctrl+F opens a find bar (Enter: next match, wrapping at the end;
// Escape: close).
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

namespace brindle::view {

class TextPane : public QWidget {
  Q_OBJECT
 public:
  explicit TextPane(QWidget* parent = nullptr);
  void show_text(const QString& text);

 private:
  void find_next();

  QPlainTextEdit* text_;
  QLineEdit* find_;
};

}  // namespace brindle::view
