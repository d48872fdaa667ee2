/*
 * Starts one margin server on the run's data set and returns the configuration element that points
 * at it; the server sits in a file-level pointer, so it outlives the call, and a second call
 * replaces it.
 */
#include "margin_service.h"

#include <memory>

#include "support/margin_server.h"

namespace {

std::unique_ptr<MarginServer> g_server;  // destroyed (stopped) when the process exits

}  // namespace

std::string StartMarginService(const DemoEnv& env) {
  MarginServerOptions options;
  options.binary = IFMARGIND_PATH;
  options.db = env.dbname;
  options.password = kBenchMarginPassword;
  if (env.configuration.backend == BenchBackend::kPostgres) {
    options.dbUser = env.dbUser;
    options.dbPassword = env.dbPassword;
  }
  g_server = std::make_unique<MarginServer>(options);
  std::string error;
  if (!g_server->Start(0, &error)) Fail(error);
  return "<VelaAppServer><TuxedoIp>" + g_server->Address() + "</TuxedoIp><TuxedoPassword>" +
         kBenchMarginPassword + "</TuxedoPassword></VelaAppServer>";
}
