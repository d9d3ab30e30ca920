// What both servers share: their command-line flags and the loopback test
// that keeps the admin paths to this machine. (The fault switch they share is
// fault.h.)
#pragma once

#include <map>
#include <set>
#include <string>

namespace services {

struct ServerFlags {
  std::string host = "127.0.0.1";
  int port = 0;                              // 0: any free port
  std::map<std::string, std::string> extra;  // further "--name value" flags
};

// Reads "--host H", "--port N" and the named extra flags (given without the
// leading dashes). Throws std::invalid_argument naming the bad flag.
ServerFlags parse_flags(int argc, char** argv, const std::set<std::string>& extra_names);

// True for the addresses of this machine's loopback interface.
bool is_loopback(const std::string& remote_addr);

}  // namespace services
