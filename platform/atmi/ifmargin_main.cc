// ifmargin: one call of a middleware service from the command line, through
// libwtuxws32.so as the module calls it; for operators and scripts.
//   ifmargin --address HOST:PORT [--password-file FILE] SERVICE [BODY]
//   ifmargin --address 127.0.0.1:8610 svc_ping
// The application password comes from --password-file or IFMARGIND_PASSWORD. Prints
// the service's answer. Exit status: 0 when the service answered, 1 when the call
// failed (the error number's text and any answer on standard error), 2 for usage.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "atmi/atmi_link.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

std::optional<std::string> Password(const std::string& file) {
  if (file.empty()) {
    const char* value = std::getenv("IFMARGIND_PASSWORD");
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int Failed(const char* step) {
  const char* text = tpstrerror(gettperrno());
  std::cerr << "ifmargin: " << step << ": " << (text != nullptr ? text : "unknown error") << '\n';
  return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address;
  std::string passwordFile;
  std::string service;
  std::string body;
  CLI::App app{"ifmargin: calls a service of ifmargind once and prints its answer"};
  app.add_option("--address", address, "the listener, HOST:PORT (a loopback address)")->required();
  app.add_option("--password-file", passwordFile,
                 "a file whose first line is the application password "
                 "(default: the environment variable IFMARGIND_PASSWORD)");
  app.add_option("service", service, "the service, e.g. svc_if_balance or svc_ping")->required();
  app.add_option("body", body, "the request text (STRING buffer)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  const std::optional<std::string> password = Password(passwordFile);
  if (!password) {
    std::cerr << "ifmargin: no application password: give --password-file or set "
                 "IFMARGIND_PASSWORD\n";
    return kExitUsage;
  }

  // tuxputenv may keep the text: it lives to the end of the program.
  static std::string setting;
  setting = "WSNADDR=//" + address;
  if (tuxputenv(setting.data()) != 0) return Failed("tuxputenv");
  std::string initType = "TPINIT";
  char* init = tpalloc(initType.data(), nullptr, 0);
  if (init == nullptr) return Failed("tpalloc");
  auto* info = reinterpret_cast<TPINIT*>(init);
  password->copy(info->passwd, sizeof info->passwd - 1);
  const int joined = tpinit(info);
  tpfree(init);
  if (joined < 0) return Failed("tpinit");

  std::string stringType = "STRING";
  char* request = tpalloc(stringType.data(), nullptr, static_cast<long>(body.size() + 1));
  char* reply = tpalloc(stringType.data(), nullptr, 0);
  if (request == nullptr || reply == nullptr) return Failed("tpalloc");
  std::memcpy(request, body.c_str(), body.size() + 1);
  long length = 0;
  const int called = tpcall(service.data(), request, 0, &reply, &length, 0);
  int status = kExitOk;
  if (called < 0) {
    status = Failed("tpcall");
    if (length > 0) std::cerr << reply << '\n';
  } else {
    std::cout << reply << '\n';
  }
  tpfree(request);
  tpfree(reply);
  tpterm();
  return status;
}
