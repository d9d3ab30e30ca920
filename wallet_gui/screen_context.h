// What a screen works with, instead of the window: the wallet's Session, the
// dialogs, the background runner, the driver of the payment road, and the
// few things only the window does (open a wallet, lock, refresh). Screens
// hold one of these by value; the window outlives every screen. Interface
// thread only.
#pragma once

#include <memory>
#include <string_view>

#include "wallet_core/session/session.h"
#include "wallet_gui/dialogs.h"

class QWidget;

namespace gui {

class RoadDriver;
class TaskRunner;

// The window's side of what a screen may ask of it.
class WindowActions {
 public:
  virtual ~WindowActions() = default;
  // Opens the wallet of the secret and shows it.
  virtual void open(wallet::WalletSecret secret) = 0;
  // "Bloquear": the session drops its secrets, the unlock screen shows.
  virtual void lock() = 0;
  // A refresh of the open wallet; after_now: one more after a running one.
  virtual void refresh(bool after_now = false) = 0;
};

class ScreenContext {
 public:
  ScreenContext(wallet::Session& session, std::shared_ptr<Dialogs> dialogs, QWidget* window, TaskRunner& tasks,
                RoadDriver& road, WindowActions& actions)
      : session_(&session), dialogs_(std::move(dialogs)), window_(window), tasks_(&tasks), road_(&road),
        actions_(&actions) {}

  wallet::Session& session() const { return *session_; }
  Dialogs& dialogs() const { return *dialogs_; }
  const std::shared_ptr<Dialogs>& dialogs_ptr() const { return dialogs_; }
  // The parent of every dialog a screen shows.
  QWidget* window() const { return window_; }
  TaskRunner& tasks() const { return *tasks_; }
  RoadDriver& road() const { return *road_; }

  // A failure, told the one way (show_failure).
  void fail(std::string_view text) const { show_failure(*dialogs_, window_, text); }

  void open(wallet::WalletSecret secret) const { actions_->open(std::move(secret)); }
  void lock() const { actions_->lock(); }
  void refresh(bool after_now = false) const { actions_->refresh(after_now); }

 private:
  wallet::Session* session_;
  std::shared_ptr<Dialogs> dialogs_;
  QWidget* window_;
  TaskRunner* tasks_;
  RoadDriver* road_;
  WindowActions* actions_;
};

}  // namespace gui
