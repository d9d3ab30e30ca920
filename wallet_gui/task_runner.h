// The window's background runner: a task on a thread of its own, its result
// handed back to the interface thread. Whatever becomes of the task, its
// completion (and all it holds) is handed back and let go on the interface
// thread, even when nobody waits for it any more, so that what it holds
// (a payment's ticket) is always freed there. Interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <QObject>
#include <QPointer>

class QLabel;
class QWidget;

namespace gui {

class Dialogs;

class TaskRunner : public QObject {
 public:
  // status: the window's status line; failures go to dialogs over parent.
  TaskRunner(QLabel* status, Dialogs& dialogs, QWidget* parent);

  // Runs fn() on a new detached thread, then done(result) on this thread.
  // Sets the status line to "Trabajando…" and returns at once. The step that
  // comes back clears the status line; on a failure of fn it shows one
  // "Error" dialog with the failure's text instead of calling done. A failure
  // thrown by done goes to standard error. Nothing runs on this thread if the
  // runner has been destroyed meanwhile. fn must not touch widgets.
  template <class Fn, class Done>
  void bg(Fn fn, Done done) {
    run_typed(std::move(fn), std::move(done), false);
  }
  // bg without "Trabajando…"; a failure of fn still shows its dialog.
  template <class Fn, class Done>
  void bg_quiet(Fn fn, Done done) {
    run_typed(std::move(fn), std::move(done), true);
  }
  // The same for a result meant for one screen (context: its links()): done
  // is dropped, on this thread, when that context is gone.
  template <class Fn, class Done>
  void bg_for(QObject* context, Fn fn, Done done) {
    using R = std::decay_t<std::invoke_result_t<Fn&>>;
    bg(std::move(fn), [context = QPointer<QObject>(context), done = std::move(done)](R result) mutable {
      if (context) done(std::move(result));
    });
  }

 private:
  template <class Fn, class Done>
  void run_typed(Fn fn, Done done, bool quiet) {
    using R = std::decay_t<std::invoke_result_t<Fn&>>;
    auto result = std::make_shared<std::optional<R>>();
    run([fn = std::move(fn), result]() mutable { result->emplace(fn()); },
        [done = std::move(done), result]() mutable { done(std::move(**result)); }, quiet);
  }
  // work on a new thread; then, on this thread, finish (or, when work threw,
  // the failure's dialog). finish is let go on this thread either way.
  void run(std::function<void()> work, std::function<void()> finish, bool quiet);

  QLabel* status_;
  Dialogs& dialogs_;
  QWidget* parent_;
};

}  // namespace gui
