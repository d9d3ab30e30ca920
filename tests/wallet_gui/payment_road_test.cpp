// The payment road's ticket ("a payment is under way") is freed on every
// exit of a trip, for a payment of the send form and for a replacement
// alike: a refused coin check, a refused signature, "No" at the
// confirmation, a failed broadcast, a lock during the check, and the screen
// taken away during the check. The trips here follow a script, so that each
// exit is reached exactly; what they carry to the broadcast is a real
// request to the fake backend.
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "open_wallet_fixture.h"
#include "wallet_core/errors.h"
#include "wallet_gui/road_driver.h"
#include "wallet_gui/screen.h"

namespace gui_test {
namespace {

enum class Exit { refused_check, refused_signature, answered_no, failed_broadcast, lock_during_check, screen_gone };

// A trip whose check waits for `go` (when it is not null), then fails or
// passes as told; whose signature fails, finds the wallet locked, or gives
// a payment of the send form or a replacement.
class ScriptedTrip : public wallet::Trip {
 public:
  ScriptedTrip(Exit exit, bool from_send_form, std::shared_ptr<std::atomic<bool>> go)
      : exit_(exit), from_send_form_(from_send_form), go_(std::move(go)) {}

  void check() override {
    if (go_)
      while (!*go_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (exit_ == Exit::refused_check) throw wallet::ValueError("El servicio dio datos erróneos de una moneda");
  }
  std::optional<wallet::SignedPayment> sign(const wallet::Session& session) const override {
    if (exit_ == Exit::refused_signature) throw wallet::ValueError("La dirección de cambio no es válida");
    if (!session.is_open()) return std::nullopt;
    wallet::SignedPayment s;
    s.payment.tx.hex = "0200";  // the fake backend refuses it when told to
    s.title = from_send_form_ ? "Confirmar envío" : "Confirmar aceleración";
    s.text = "¿Continuar?";
    s.from_send_form = from_send_form_;
    return s;
  }

 private:
  Exit exit_;
  bool from_send_form_;
  std::shared_ptr<std::atomic<bool>> go_;
};

class PaymentRoadTest : public OpenWalletTest {
 protected:
  void SetUp() override {
    OpenWalletTest::SetUp();
    if (HasFatalFailure()) return;
    open_and_refresh();
  }
  // The links of the screen shown: a trip's context, as a panel passes it.
  QObject* screen_links() {
    for (QWidget* w : app->findChildren<QWidget*>())
      if (auto* s = dynamic_cast<gui::Screen*>(w)) return s->links();
    return nullptr;
  }
};

TEST_F(PaymentRoadTest, TheTicketIsFreedOnEveryExit) {
  struct Case {
    Exit exit;
    const char* why;
    std::vector<std::string> kinds;  // the dialogs shown, in order
  };
  const Case cases[] = {
      {Exit::refused_check, "refused check", {"error"}},
      {Exit::refused_signature, "refused signature", {"error"}},
      {Exit::answered_no, "\"No\" at the confirmation", {"question"}},
      {Exit::failed_broadcast, "failed broadcast", {"question", "error"}},
      {Exit::lock_during_check, "lock during the check", {}},
      {Exit::screen_gone, "screen taken away during the check", {}},
  };
  for (const bool from_send_form : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(from_send_form ? "payment: " : "replacement: ") + c.why);
      if (!app->session().is_open()) open_and_refresh();
      dialogs->shown.clear();
      dialogs->answer = c.exit == Exit::failed_broadcast;
      services.set_broadcast_reply(500, wallet::Json{{"error", "rechazada"}});

      const bool waits = c.exit == Exit::lock_during_check || c.exit == Exit::screen_gone;
      auto go = waits ? std::make_shared<std::atomic<bool>>(false) : nullptr;
      QObject* links = screen_links();
      ASSERT_NE(links, nullptr);
      app->road().drive(std::make_unique<ScriptedTrip>(c.exit, from_send_form, go), links);
      EXPECT_TRUE(app->paying()) << "taken for the check";
      EXPECT_FALSE(find<QPushButton>(*app, "send")->isEnabled());

      if (c.exit == Exit::lock_during_check) app->lock();
      if (c.exit == Exit::screen_gone) app->main_view();
      if (waits) {
        EXPECT_FALSE(app->paying()) << "freed as the screen goes, before the check ends";
        *go = true;
      }
      ASSERT_TRUE(wait_idle());
      ASSERT_TRUE(wait_until([&] { return !app->paying(); }));
      std::vector<std::string> kinds;
      for (const Shown& s : dialogs->shown) kinds.push_back(s.kind);
      EXPECT_EQ(kinds, c.kinds);
      if (auto* send = find<QPushButton>(*app, "send")) {
        EXPECT_TRUE(send->isEnabled());
      }
      // A second trip takes the road at once.
      EXPECT_TRUE(app->road().road().take().has_value());
    }
  }
}

}  // namespace
}  // namespace gui_test
