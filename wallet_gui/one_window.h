// One window per wallet. The program claims the wallet's folder before it
// builds its window (Session::claim_folder) and holds it for its life; a
// second start finds it held, asks the first to bring its window forward
// through a local socket in the folder, says "La wallet ya está abierta" and
// ends. The socket only ever rings a bell: what a client sends is never
// read, and only the folder's owner can reach it. Interface thread only.
#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>

#include "wallet_core/session/session.h"

class QLocalServer;
class QWidget;

namespace gui {

class Dialogs;

class OneWindow final : public QObject {
 public:
  // The socket's name inside the wallet's folder.
  static constexpr char SOCKET_NAME[] = "window.socket";
  // What a second start tells the user.
  static constexpr char ALREADY_OPEN[] = "La wallet ya está abierta";

  // Claims the wallet's folder for this program. When another program holds
  // it: rings that one's socket, shows ALREADY_OPEN in an information dialog
  // through dialogs, and returns null; the caller ends. Where the folder
  // cannot be locked at all (it cannot be made, or the file system refuses
  // locks), the program runs unguarded rather than not at all.
  static std::unique_ptr<OneWindow> claim(Dialogs& dialogs);
  ~OneWindow() override;

  // From now on a later start brings window forward: shown, not minimised,
  // raised and made active where the desktop allows.
  void serve(QWidget* window);

 private:
  explicit OneWindow(std::optional<wallet::FolderLock> lock);
  void ring_answered();

  std::optional<wallet::FolderLock> lock_;
  QLocalServer* server_ = nullptr;  // a child of this object
  QPointer<QWidget> window_;
};

}  // namespace gui
