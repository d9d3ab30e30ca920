// A Spanish locale (decimal comma) for one test, built with localedef in a
// temporary folder where the system has none. The C locale is current again
// when it ends, whichever way the test ends.
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "temp_home.h"

class SpanishLocale {
 public:
  SpanishLocale() {
    const std::string locpath = (dir_.path() / "locales").string();
    std::filesystem::create_directories(locpath);
    const std::string cmd = "localedef -i es_ES -f UTF-8 " + locpath + "/es_ES.UTF-8 >/dev/null 2>&1";
    built_ = std::system(cmd.c_str()) == 0;
    if (built_) setenv("LOCPATH", locpath.c_str(), 1);
  }
  ~SpanishLocale() { leave(); }
  SpanishLocale(const SpanishLocale&) = delete;
  SpanishLocale& operator=(const SpanishLocale&) = delete;

  // False when localedef could not build it here (the test then skips).
  bool built() const { return built_; }
  // Makes it the current locale; false when the C library refuses it.
  bool enter() { return std::setlocale(LC_ALL, "es_ES.UTF-8") != nullptr; }
  // The C locale again.
  void leave() {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }

 private:
  TempHome dir_;
  bool built_ = false;
};
