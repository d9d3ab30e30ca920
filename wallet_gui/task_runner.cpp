#include "wallet_gui/task_runner.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QWidget>

#include <mutex>
#include <thread>

#include "wallet_gui/application.h"
#include "wallet_gui/dialogs.h"

namespace gui {
namespace {

// A worker's result reaches the GUI thread through Qt's event queue, whose
// locks live inside Qt and are invisible to ThreadSanitizer (Qt is not built
// with it). The worker posts while holding this lock and the GUI thread takes
// it before touching anything posted, so the hand-off is ordered by a lock
// the checker sees as well as by Qt's own.
std::mutex& handoff_lock() {
  static std::mutex lock;
  return lock;
}

// Runs fn on the GUI thread (posted to the application object, which outlives
// every window), and lets it go there. False if the event loop refused it.
template <class Fn>
bool post_to_gui(Fn fn) {
  std::lock_guard hold(handoff_lock());
  return QMetaObject::invokeMethod(
      qApp,
      [fn = std::move(fn)]() mutable {
        { std::lock_guard seen(handoff_lock()); }
        fn();
      },
      Qt::QueuedConnection);
}

}  // namespace

TaskRunner::TaskRunner(QLabel* status, Dialogs& dialogs, QWidget* parent)
    : QObject(parent), status_(status), dialogs_(dialogs), parent_(parent) {}

void TaskRunner::run(std::function<void()> work, std::function<void()> finish, bool quiet) {
  if (!quiet) status_->setText(QStringLiteral("Trabajando…"));
  QPointer<TaskRunner> self(this);
  std::thread([self, work = std::move(work), finish = std::move(finish), quiet]() mutable {
    std::string failure;
    try {
      work();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "fallo desconocido";
    }
    // The completion goes back whole, called or not: what it holds is let go
    // on the GUI thread. A result for a runner that is gone is dropped.
    const bool failed = !failure.empty();
    if (post_to_gui([self, finish = std::move(finish), failure, failed, quiet]() mutable {
          std::function<void()> step = std::move(finish);
          if (!self) return;
          if (!quiet) self->status_->clear();
          if (failed)
            guarded([&] { show_failure(self->dialogs_, self->parent_, failure); });
          else
            guarded(step);
        }))
      return;
    report_uncaught("no se pudo entregar el resultado de la tarea");
  }).detach();
}

}  // namespace gui
