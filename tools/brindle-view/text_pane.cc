/*
 * Shows read-only text in a fixed-width, unwrapped editor with a hidden find bar beneath it. The
 * Find shortcut shows and focuses the bar, and Escape in the bar hides it and returns focus to the
 * text. Return searches forward from the cursor, wrapping once to the start.
 */
#include "text_pane.h"

#include <QFontDatabase>
#include <QShortcut>
#include <QVBoxLayout>

namespace brindle::view {

TextPane::TextPane(QWidget* parent) : QWidget(parent), text_(new QPlainTextEdit(this)), find_(new QLineEdit(this)) {
  text_->setReadOnly(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  find_->setPlaceholderText("Find");
  find_->hide();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(text_);
  layout->addWidget(find_);
  // WidgetWithChildrenShortcut lets Find fire while the editor, a child, has focus.
  auto* open_find = new QShortcut(QKeySequence::Find, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  connect(open_find, &QShortcut::activated, this, [this] {
    find_->show();
    find_->setFocus();
    // The old search is selected so that typing replaces it.
    find_->selectAll();
  });
  // Scoped to find_ alone, so Escape acts only while the bar has focus.
  auto* close_find = new QShortcut(QKeySequence(Qt::Key_Escape), find_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(close_find, &QShortcut::activated, this, [this] {
    find_->hide();
    text_->setFocus();
  });
  connect(find_, &QLineEdit::returnPressed, this, &TextPane::find_next);
}

void TextPane::show_text(const QString& text) {
  text_->setPlainText(text);
  text_->setFocus();
}

void TextPane::find_next() {
  const QString wanted = find_->text();
  if (wanted.isEmpty()) return;
  if (text_->find(wanted)) return;
  // On a miss the cursor moves to the start and the search runs once more. If the text still holds
  // no match, the cursor stays at the start.
  QTextCursor start = text_->textCursor();
  start.movePosition(QTextCursor::Start);
  text_->setTextCursor(start);
  text_->find(wanted);
}

}  // namespace brindle::view
