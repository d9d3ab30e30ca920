// What the window tests share: a Dialogs recorder that answers questions, a
// way to find widgets by name, waiting on the event loop, and wallet files.
// Interface thread only.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>

#include "wallet_core/wallet.h"
#include "wallet_gui/app.h"
#include "wallet_gui/dialogs.h"
#include "reference_wallet.h"

namespace gui_test {

struct Shown {
  std::string kind;  // "error", "warning", "info", "question"
  std::string title;
  std::string text;
  bool operator==(const Shown&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << s.kind << " \"" << s.title << "\": \"" << s.text << '"';
}

// Records every dialog instead of showing it. Questions take the next queued
// answer, or `answer` when none is queued.
class Recorder final : public gui::Dialogs {
 public:
  std::vector<Shown> shown;
  std::deque<bool> answers;
  bool answer = true;
  std::function<void(const Shown&)> on_show;  // runs while the dialog is "open"
  // Number dialogs take the next queued answer (nothing: cancelled), or the
  // value offered when none is queued. Each records kind "number" with the
  // label as text; the value offered and the bounds go to `offered`.
  std::deque<std::optional<double>> numbers;
  struct Offer {
    double value, min, max;
    int decimals;
  };
  std::vector<Offer> offered;

  void error(QWidget*, const QString& t, const QString& m) override { record("error", t, m); }
  void warning(QWidget*, const QString& t, const QString& m) override { record("warning", t, m); }
  void info(QWidget*, const QString& t, const QString& m) override { record("info", t, m); }
  bool question(QWidget*, const QString& t, const QString& m) override {
    record("question", t, m);
    if (answers.empty()) return answer;
    bool a = answers.front();
    answers.pop_front();
    return a;
  }
  std::optional<double> number(QWidget*, const QString& t, const QString& label, double value, double min, double max,
                               int decimals) override {
    offered.push_back({value, min, max, decimals});
    record("number", t, label);
    if (numbers.empty()) return value;
    const std::optional<double> a = numbers.front();
    numbers.pop_front();
    return a;
  }

  // The secret dialogs and the file chooser. Each takes the next queued
  // answer and is cancelled when none is queued. A backup check is answered
  // by a function of the positions asked, for tests that read the phrase.
  std::function<std::optional<std::vector<std::string>>(const std::vector<std::size_t>&)> words_for;
  std::vector<std::vector<std::size_t>> quizzed;  // positions of each check
  std::deque<std::string> passwords;
  std::deque<std::vector<std::string>> changes;  // current, new, repeat
  std::deque<std::string> save_paths;
  std::vector<std::pair<std::string, std::string>> phrases_shown;  // phrase, passphrase

  std::optional<std::vector<wallet::SecureString>> backup_words(QWidget*,
                                                                const std::vector<std::size_t>& positions) override {
    quizzed.push_back(positions);
    record("words", QStringLiteral("backup"), QString());
    if (!words_for) return std::nullopt;
    const auto words = words_for(positions);
    if (!words) return std::nullopt;
    std::vector<wallet::SecureString> out;
    for (const std::string& w : *words) out.emplace_back(w.data(), w.size());
    return out;
  }
  std::optional<wallet::SecureString> password(QWidget*, const QString& t, const QString& m) override {
    record("password", t, m);
    if (passwords.empty()) return std::nullopt;
    wallet::SecureString pw(passwords.front().data(), passwords.front().size());
    passwords.pop_front();
    return pw;
  }
  void show_phrase(QWidget*, const wallet::WalletSecret& s) override {
    record("phrase", QString(), QString());
    phrases_shown.emplace_back(std::string(s.phrase.data(), s.phrase.size()),
                               std::string(s.passphrase.data(), s.passphrase.size()));
  }
  std::optional<gui::PasswordChange> password_change(QWidget*) override {
    record("change", QString(), QString());
    if (changes.empty()) return std::nullopt;
    const std::vector<std::string> c = changes.front();
    changes.pop_front();
    gui::PasswordChange out;
    out.current = wallet::SecureString(c.at(0).data(), c.at(0).size());
    out.fresh = wallet::SecureString(c.at(1).data(), c.at(1).size());
    out.repeat = wallet::SecureString(c.at(2).data(), c.at(2).size());
    return out;
  }
  std::optional<QString> save_file(QWidget*, const QString& t, const QString& name) override {
    record("save", t, name);
    if (save_paths.empty()) return std::nullopt;
    QString p = QString::fromStdString(save_paths.front());
    save_paths.pop_front();
    return p;
  }
  // The file chooser for reading and the one-line text dialog: the next
  // queued answer, cancelled when none is queued. A text dialog records
  // kind "text" with its title, and the value it starts with in `offered_texts`.
  std::deque<std::string> open_paths;
  std::deque<std::optional<std::string>> texts;
  std::vector<std::string> offered_texts;
  std::optional<QString> open_file(QWidget*, const QString& t) override {
    record("open", t, QString());
    if (open_paths.empty()) return std::nullopt;
    QString p = QString::fromStdString(open_paths.front());
    open_paths.pop_front();
    return p;
  }
  std::optional<QString> text(QWidget*, const QString& t, const QString& label, const QString& value) override {
    offered_texts.push_back(value.toStdString());
    record("text", t, label);
    if (texts.empty()) return std::nullopt;
    const std::optional<std::string> a = texts.front();
    texts.pop_front();
    if (!a) return std::nullopt;
    return QString::fromStdString(*a);
  }

 private:
  void record(const char* kind, const QString& t, const QString& m) {
    shown.push_back({kind, t.toStdString(), m.toStdString()});
    if (on_show) on_show(shown.back());
  }
};

// The widget with that object name inside root, or null.
template <class W>
W* find(QWidget& root, const char* name) {
  return root.findChild<W*>(QString::fromLatin1(name));
}

// The window's widgets by object name; null when their screen is not shown.
namespace screen {
inline QLabel* status(QWidget& app) { return find<QLabel>(app, "status"); }
inline QLabel* bal(QWidget& app) { return find<QLabel>(app, "bal"); }
inline QLabel* qr(QWidget& app) { return find<QLabel>(app, "qr"); }
inline QLineEdit* addr(QWidget& app) { return find<QLineEdit>(app, "addr"); }
inline QLineEdit* to(QWidget& app) { return find<QLineEdit>(app, "to"); }
inline QLineEdit* amt(QWidget& app) { return find<QLineEdit>(app, "amt"); }
inline QCheckBox* all(QWidget& app) { return find<QCheckBox>(app, "all"); }
inline QComboBox* fee(QWidget& app) { return find<QComboBox>(app, "fee"); }
inline QTreeWidget* tree(QWidget& app) { return find<QTreeWidget>(app, "tree"); }
inline QTreeWidget* coins(QWidget& app) { return find<QTreeWidget>(app, "coins"); }
inline QLineEdit* concept_entry(QWidget& app) { return find<QLineEdit>(app, "concept"); }
inline QLabel* chosen(QWidget& app) { return find<QLabel>(app, "chosenCoins"); }
inline QLabel* recv_label(QWidget& app) { return find<QLabel>(app, "recvLabel"); }
}  // namespace screen

// The status line's text.
inline QString status_text(QWidget& app) { return screen::status(app)->text(); }

// Runs the event loop (timers, posted steps, deferred deletions) until cond
// holds, for at most ms milliseconds. True when it held.
inline bool wait_until(const std::function<bool()>& cond, int ms = 30000) { return QTest::qWaitFor(cond, ms); }

// Lets posted events and deferred deletions run once.
inline void settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Seals {"m": phrase, "p": passphrase} under password into WALLET_FILE.
inline void write_wallet(const std::string& phrase, const std::string& passphrase, const std::string& password) {
  wallet::save_wallet(wallet::encrypt_secret({{"m", phrase}, {"p", passphrase}}, password));
}

}  // namespace gui_test
