// The one way the window shows a modal dialog. The App holds a Dialogs and
// calls nothing else for messages, so tests can put a recorder in its place.
// Interface thread only.
#pragma once

#include <memory>
#include <optional>

#include <QString>

class QWidget;

namespace gui {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Each shows a modal dialog over parent and returns when it has been closed.
  virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void info(QWidget* parent, const QString& title, const QString& text) = 0;
  // A yes/no question; true for yes. Neither answer is preselected by us.
  virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
  // A number typed or stepped within [min, max], starting at value, with the
  // given decimals; nothing when the user cancels. By default every number
  // dialog is cancelled, so a stand-in that shows none never acts on one.
  virtual std::optional<double> number(QWidget* parent, const QString& title, const QString& label, double value,
                                       double min, double max, int decimals);
};

// Dialogs shown with the toolkit's standard message boxes.
std::shared_ptr<Dialogs> message_boxes();

}  // namespace gui
