/*
 * Walks the command line once from left to right, splits each flag into name and value, and stops
 * with an exception at the first bad one. A repeated flag overwrites its earlier value.
 */
#include "services/common/server_kit.h"

#include <stdexcept>

namespace services {

namespace {

int parse_port(const std::string& text) {
  std::size_t used = 0;
  int port = -1;
  try {
    port = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // "80x" uses 2 of 3 characters and is refused. Empty text uses 0 of 0, so it is the -1 left in
  // port that refuses it.
  if (used != text.size() || port < 0 || port > 65535)
    throw std::invalid_argument("--port needs a number from 0 to 65535");
  return port;
}

}  // namespace

ServerFlags parse_flags(int argc, char** argv, const std::set<std::string>& extra_names) {
  ServerFlags flags;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) throw std::invalid_argument("unexpected argument " + arg);
    std::string name = arg.substr(2);
    std::string value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else {
      if (i + 1 >= argc) throw std::invalid_argument("--" + name + " needs a value");
      value = argv[++i];
    }
    if (name == "host") {
      flags.host = value;
    } else if (name == "port") {
      flags.port = parse_port(value);
    } else if (extra_names.count(name)) {
      flags.extra[name] = value;
    } else {
      throw std::invalid_argument("unknown flag --" + name);
    }
  }
  return flags;
}

bool is_loopback(const std::string& remote_addr) {
  // The last form is an IPv4 loopback peer as seen on a dual-stack socket.
  return remote_addr == "::1" || remote_addr.rfind("127.", 0) == 0 || remote_addr.rfind("::ffff:127.", 0) == 0;
}

}  // namespace services
