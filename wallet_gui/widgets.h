// Small helpers the screens are built with: labels in a given size, boxes
// with exact padding, and actions whose failures go to standard error instead
// of through the toolkit. Interface thread only.
#pragma once

#include <functional>

#include <QString>

#include "wallet_core/secrets/secret.h"

class QAbstractButton;
class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QObject;
class QWidget;

namespace gui {

// A label in the default font family at `points`, bold when asked; its text
// is always plain text.
QLabel* text_label(const QString& text, QWidget* parent, int points = 0, bool bold = false);

// Adds w to a vertical box with `above` and `below` pixels of space; align
// 0 stretches it to the full width.
void add_padded(QBoxLayout* box, QWidget* w, int above, int below, int align = 0);

// A vertical box on parent with no margins and no spacing of its own, as the
// Parts' layouts give every pixel of padding explicitly.
QBoxLayout* tight_column(QWidget* parent);

// A single-line entry with that object name; masked as typed when asked.
QLineEdit* entry(const char* name, QWidget* parent, bool masked = false);

// A push button with that text and object name. Return and Enter press it
// when it has the focus, as Space does.
QPushButton* button(const char* text, const char* name, QWidget* parent);

// A label for field: the letter after '&' in text, with Alt, takes the focus
// to field, and field's accessible name is text without the '&' and the
// closing colon ("&Importe (BTC):" names it "Importe (BTC)").
QLabel* field_label(const QString& text, QWidget* field, QWidget* parent);

// Gives the keyboard focus to the first widget inside area that Tab would
// reach (enabled, shown with area, taking focus by Tab).
void focus_first_field(QWidget* area);

// Sets what a screen reader says for w: its name and, where the name is not
// enough, a description.
void speak_as(QWidget* w, const QString& name, const QString& description = QString());

// Runs action when the button is clicked, as long as context lives (the
// object whose end must end the action: what it touches). A failure it
// throws is written to standard error and the window keeps running.
void on_click(QAbstractButton* button, QObject* context, std::function<void()> action);

// Runs action when Return or the keypad's Enter is pressed in w, as long as
// context lives; the key then does nothing else.
void on_return(QWidget* w, QObject* context, std::function<void()> action);

// Runs action on a double-click anywhere in w (w's own event filter), as
// long as context lives.
void on_double_click(QWidget* w, QObject* context, std::function<void()> action);

// When the keyboard arrives in list (Tab, Mayús+Tab, a shortcut) with no row
// selected, its current row (else its first) is selected: the buttons that act
// on the selection can be used at once, and a screen reader says the row.
void select_on_focus(QTreeWidget* list);

// The UTF-8 text of a secret typed into a widget, in a buffer that wipes
// itself; the intermediate copy is wiped too.
wallet::SecureString secure_text(const QString& text);

}  // namespace gui
