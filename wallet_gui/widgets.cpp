/*
 * Builds the labels, entries, buttons and padded boxes of the screens, and hooks actions onto
 * clicks, keys and double-clicks. on_click ties an action to the button's signal, while on_return
 * and on_double_click wrap it in an EventAction with a test for their event; both routes run it
 * through guarded. The filters are children of the widget they watch, so a `new` without a
 * matching delete is released with that widget. focus_first_field passes a Tab reason, which
 * RowOnFocus accepts, so a list reached that way gets its row selected.
 */
#include "wallet_gui/widgets.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

#include "wallet_gui/application.h"

namespace gui {
namespace {

// Calls an action for one kind of event on the watched widget and swallows
// it, while the action's context lives.
class EventAction final : public QObject {
 public:
  EventAction(QObject* watched, QObject* context, std::function<bool(QEvent*)> match, std::function<void()> action)
      : QObject(watched), context_(context), match_(std::move(match)), action_(std::move(action)) {
    // Qt asks the latest installed filter first, and an event swallowed there reaches neither
    // older filters nor the widget.
    watched->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (!context_ || !match_(event)) return false;
    guarded(action_);
    return true;
  }

 private:
  // Becomes null when the context is destroyed; events then pass on to the widget untouched.
  QPointer<QObject> context_;
  std::function<bool(QEvent*)> match_;
  std::function<void()> action_;
};

// Selects the list's current row, or its first, when the keyboard arrives
// in the list with nothing selected. Never swallows the event.
class RowOnFocus final : public QObject {
 public:
  explicit RowOnFocus(QTreeWidget* list) : QObject(list), list_(list) { list->installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // The type test must come first: the cast below is valid for focus events alone.
    if (event->type() != QEvent::FocusIn || list_->topLevelItemCount() == 0 || !list_->selectedItems().isEmpty())
      return false;
    // Arriving by the keyboard's own moves, not as a tab is changed, the
    // window comes back or a click lands (which selects for itself).
    switch (static_cast<QFocusEvent*>(event)->reason()) {
      case Qt::TabFocusReason:
      case Qt::BacktabFocusReason:
      case Qt::ShortcutFocusReason:
        break;
      default:
        return false;
    }
    QTreeWidgetItem* row = list_->currentItem() ? list_->currentItem() : list_->topLevelItem(0);
    list_->setCurrentItem(row);
    // Whether setCurrentItem also selects depends on the list's selection mode, so the row is
    // selected explicitly.
    row->setSelected(true);
    return false;
  }

 private:
  QTreeWidget* list_;
};

}  // namespace

QLabel* text_label(const QString& text, QWidget* parent, int points, bool bold) {
  auto* label = new QLabel(parent);
  // Never read as markup: a label may one day show someone else's text.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  if (points > 0 || bold) {
    QFont f = label->font();
    if (points > 0) f.setPointSize(points);
    f.setBold(bold);
    label->setFont(f);
  }
  return label;
}

// On a box from tight_column the gaps simply add up: 4 below one widget and 8 above the next leave
// 12 pixels.
void add_padded(QBoxLayout* box, QWidget* w, int above, int below, int align) {
  if (above) box->addSpacing(above);
  box->addWidget(w, 0, Qt::Alignment(align));
  if (below) box->addSpacing(below);
}

// Giving parent to the constructor installs the box as its layout, so parent must not have one
// yet.
QBoxLayout* tight_column(QWidget* parent) {
  auto* box = new QVBoxLayout(parent);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  return box;
}

QLineEdit* entry(const char* name, QWidget* parent, bool masked) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  if (masked) e->setEchoMode(QLineEdit::Password);
  return e;
}

QPushButton* button(const char* text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(QString::fromLatin1(name));
  // Outside a dialog a focused button takes only Space unless told.
  b->setAutoDefault(true);
  return b;
}

QLabel* field_label(const QString& text, QWidget* field, QWidget* parent) {
  QLabel* label = text_label(text, parent);
  // The buddy is what makes QLabel treat '&' as a shortcut mark instead of showing it.
  label->setBuddy(field);
  QString name = text;
  name.remove(QLatin1Char('&'));
  if (name.endsWith(QLatin1Char(':'))) name.chop(1);
  field->setAccessibleName(name);
  return label;
}

void focus_first_field(QWidget* area) {
  // The focus chain is a ring, so the walk ends on returning to area or at the first widget
  // outside it. isVisibleTo(area) also holds while area itself is still hidden. If nothing
  // qualifies, the focus stays where it was.
  for (QWidget* w = area->nextInFocusChain(); w != area && area->isAncestorOf(w); w = w->nextInFocusChain()) {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(area)) {
      w->setFocus(Qt::TabFocusReason);
      return;
    }
  }
}

void speak_as(QWidget* w, const QString& name, const QString& description) {
  w->setAccessibleName(name);
  // An empty description leaves an earlier one in place.
  if (!description.isEmpty()) w->setAccessibleDescription(description);
}

void on_click(QAbstractButton* button, QObject* context, std::function<void()> action) {
  // With context as receiver, Qt drops the connection when it is destroyed.
  QObject::connect(button, &QAbstractButton::clicked, context, [action = std::move(action)] { guarded(action); });
}

void on_return(QWidget* w, QObject* context, std::function<void()> action) {
  new EventAction(
      w, context,
      [](QEvent* e) {
        if (e->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(e)->key();
        return key == Qt::Key_Return || key == Qt::Key_Enter;
      },
      std::move(action));
}

wallet::SecureString secure_text(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  wallet::SecureString out(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  // Wiped only after out is built from it. Sizes are in UTF-8 bytes, not characters: "año" is 3
  // characters but 4 bytes.
  wallet::wipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
  return out;
}

void select_on_focus(QTreeWidget* list) { new RowOnFocus(list); }

void on_double_click(QWidget* w, QObject* context, std::function<void()> action) {
  new EventAction(
      w, context, [](QEvent* e) { return e->type() == QEvent::MouseButtonDblClick; }, std::move(action));
}

}  // namespace gui
