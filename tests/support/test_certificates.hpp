#pragma once
// A certificate authority made afresh for each test run (OpenSSL), and a
// server certificate it signed, for loopback TLS servers.
#include <string>
#include <vector>

namespace corvala::testing {

struct TestCertificates {
  std::string ca_pem;
  std::string server_certificate_pem;
  std::string server_key_pem;

  // The server certificate names these hosts (DNS names and IP addresses).
  static TestCertificates generate(const std::vector<std::string>& dns_names = {"localhost"},
                                   const std::vector<std::string>& ip_addresses = {"127.0.0.1"});
};

}  // namespace corvala::testing
