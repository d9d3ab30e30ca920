// A far-away network on this machine, for the slow-link benchmark: a delay
// line (a TCP relay holding every byte for half a round trip each way, and a
// new connection's first bytes one round trip more, as a TCP handshake
// would), and a TLS terminator (a TLS server in front of a plain TCP service)
// with a self-signed certificate for 127.0.0.1 made when it starts. Each runs
// on I/O threads of its own until destroyed; construct and destroy them on
// one thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace bench {

class DelayLine {
 public:
  // Relays 127.0.0.1:port() to 127.0.0.1:target_port with round_trip added.
  // When the target refuses, the client's connection is closed after one
  // round trip.
  DelayLine(int target_port, std::chrono::microseconds round_trip);
  ~DelayLine();
  DelayLine(const DelayLine&) = delete;
  DelayLine& operator=(const DelayLine&) = delete;
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class TlsTerminator {
 public:
  // TLS on 127.0.0.1:port(), passed on in the clear to 127.0.0.1:target_port.
  explicit TlsTerminator(int target_port);
  ~TlsTerminator();
  TlsTerminator(const TlsTerminator&) = delete;
  TlsTerminator& operator=(const TlsTerminator&) = delete;
  int port() const;
  // A PEM file holding the certificate, for the client to trust.
  const std::string& ca_file() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bench
