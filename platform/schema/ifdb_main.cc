// ifdb: the platform database's administration tool.
//   ifdb init --backend sqlite --path FILE [--force]
//   ifdb init --backend postgres --url postgresql://HOST:PORT/DB [--user U]
//             [--password-file F | --password-stdin] [--force]
//   ifdb init [--backend … --path FILE | --url URL …] --demo [--stocks N] [--years N]
//             [--schemes N] [--seed N] [--end YYYYMMDD] [--key K] [--admin-user U]
//             [--admin-password-file F | --admin-password P]
//             (no --backend: SQLite, by default ./demo.db)
//   ifdb load --backend … --path FILE | --url URL … SCRIPT.sql
//   ifdb encrypt [--key K]          (the password on standard input)
// Exit status: 0 on success, 1 when the command failed, 2 for usage errors.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "host/installation.h"
#include "schema/demo/demo_generator.h"
#include "schema/ifdb_tool.h"

namespace {

constexpr const char* kDefaultDemoPath = "demo.db";

using ifdb::Backend;
using ifdb::DbTarget;
using ifdb::kExitFailure;
using ifdb::kExitOk;
using ifdb::kExitUsage;

// The first line of the file `path` without its line end; nullopt when it cannot be read.
std::optional<std::string> ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  return in ? ifdb::ReadLine(in) : std::nullopt;
}

// The options that name a database, shared by init and load.
struct TargetOptions {
  std::string backend;
  std::string path;
  std::string url;
  std::string user;
  std::string password_file;
  bool password_stdin = false;
};

void AddTargetOptions(CLI::App* command, TargetOptions& o) {
  command->add_option("--backend", o.backend, "sqlite or postgres")
      ->required()
      ->check(CLI::IsMember({"sqlite", "postgres"}));
  command->add_option("--path", o.path, "the SQLite file (sqlite)");
  command->add_option("--url", o.url, "postgresql://HOST:PORT/DB (postgres)");
  command->add_option("--user", o.user, "the PostgreSQL login role");
  CLI::Option* file = command->add_option("--password-file", o.password_file,
                                          "a file whose first line is the password");
  CLI::Option* in = command->add_flag("--password-stdin", o.password_stdin,
                                      "read the password from the first line of standard input");
  file->excludes(in);
}

// Checks the combination and reads the password; the exit status on failure.
std::optional<int> MakeTarget(const std::string& command, const TargetOptions& o,
                              DbTarget& target) {
  auto usage = [&](const std::string& what) {
    std::cerr << "ifdb " << command << ": " << what << '\n';
    return kExitUsage;
  };
  if (o.backend == "sqlite") {
    target.backend = Backend::kSqlite;
    if (o.path.empty()) return usage("--path is required with --backend sqlite");
    if (!o.url.empty() || !o.user.empty() || !o.password_file.empty() || o.password_stdin) {
      return usage("--url, --user and the password options belong to --backend postgres");
    }
    target.path = o.path;
    return std::nullopt;
  }
  target.backend = Backend::kPostgres;
  if (o.url.empty()) return usage("--url is required with --backend postgres");
  if (!o.path.empty()) return usage("--path belongs to --backend sqlite");
  if (o.url.rfind("postgresql://", 0) != 0 && o.url.rfind("postgres://", 0) != 0) {
    return usage("--url must start with postgresql://");
  }
  target.url = o.url;
  target.user = o.user;
  if (!o.password_file.empty()) {
    std::optional<std::string> line = ReadFirstLine(o.password_file);
    if (!line.has_value()) {
      std::cerr << "ifdb " << command << ": cannot read a password from " << o.password_file
                << '\n';
      return kExitFailure;
    }
    target.password = *line;
  } else if (o.password_stdin) {
    std::optional<std::string> line = ifdb::ReadLine(std::cin);
    if (!line.has_value()) {
      std::cerr << "ifdb " << command << ": no password on standard input\n";
      return kExitFailure;
    }
    target.password = *line;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"ifdb: creates, loads and administers the platform database"};
  app.require_subcommand(1);
  std::string config;
  app.add_option("--config", config,
                 "installation settings, JSON (default: <ifdb dir>/../etc/ifhost.json)");

  TargetOptions init_options;
  bool force = false;
  CLI::App* init = app.add_subcommand("init", "create the schema");
  AddTargetOptions(init, init_options);
  // `ifdb init --demo` alone makes a SQLite file (checked after parsing).
  init->get_option("--backend")->required(false);
  init->add_flag("--force", force, "drop the schema's objects of a non-empty database first");
  bool demo = false;
  ifdb::demo::DemoOptions demo_options;
  CLI::Option* demo_flag =
      init->add_flag("--demo", demo, "fill the schema with the demo data set (docs/demo_data.md)");
  init->add_option("--stocks", demo_options.stocks, "demo: number of stocks (default 60)")
      ->needs(demo_flag);
  init->add_option("--years", demo_options.years, "demo: years of history (default 3)")
      ->needs(demo_flag);
  init->add_option("--schemes", demo_options.schemes, "demo: hedging schemes (default 6)")
      ->needs(demo_flag);
  init->add_option("--seed", demo_options.seed, "demo: random seed (default 1)")->needs(demo_flag);
  init->add_option("--end", demo_options.end, "demo: last date YYYYMMDD (default 20241231)")
      ->needs(demo_flag);
  init->add_option("--key", demo_options.key,
                   "demo: cipher key of the admin password (default: IFHEDGE_DEFAULT_KEY)")
      ->needs(demo_flag);
  init->add_option("--admin-user", demo_options.admin_user,
                   "demo: the high-privilege database user (default ifhedge_admin)")
      ->needs(demo_flag);
  std::string admin_password_file;
  CLI::Option* admin_password_file_option =
      init->add_option("--admin-password-file", admin_password_file,
                       "demo: a file whose first line is that user's password")
          ->needs(demo_flag);
  init->add_option("--admin-password", demo_options.admin_password,
                   "demo: that user's password on the command line, for a demo credential "
                   "(default ifhedge_admin)")
      ->needs(demo_flag)
      ->excludes(admin_password_file_option);

  TargetOptions load_options;
  std::string script;
  CLI::App* load = app.add_subcommand("load", "run a SQL script through the query library");
  AddTargetOptions(load, load_options);
  load->add_option("script", script, "the UTF-8 SQL file")->required();

  std::optional<std::string> key;
  CLI::App* encrypt =
      app.add_subcommand("encrypt", "print the cipher text of the password on standard input");
  encrypt->add_option("--key", key, "the cipher key (default: IFHEDGE_DEFAULT_KEY)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int printed = app.exit(e);  // prints the help or the error
    return printed == 0 ? kExitOk : kExitUsage;
  }
  // The installation's default cipher key, as ifhost hands it to the module.
  if (const std::string error = ifhost::ApplyInstallationSettings(config); !error.empty()) {
    std::cerr << "ifdb: " << error << '\n';
    return kExitUsage;
  }

  try {
    DbTarget target;
    if (init->parsed()) {
      if (init_options.backend.empty()) {
        if (!demo) {
          std::cerr << "ifdb init: --backend is required\n";
          return kExitUsage;
        }
        init_options.backend = "sqlite";
        if (init_options.path.empty()) init_options.path = kDefaultDemoPath;
      }
      if (std::optional<int> status = MakeTarget("init", init_options, target)) return *status;
      if (!admin_password_file.empty()) {
        std::optional<std::string> line = ReadFirstLine(admin_password_file);
        if (!line.has_value()) {
          std::cerr << "ifdb init: cannot read a password from " << admin_password_file << '\n';
          return kExitFailure;
        }
        demo_options.admin_password = *line;
      }
      return demo ? ifdb::demo::RunInitDemo(target, force, demo_options)
                  : ifdb::RunInit(target, force);
    }
    if (load->parsed()) {
      if (std::optional<int> status = MakeTarget("load", load_options, target)) return *status;
      return ifdb::RunLoad(target, script);
    }
    return ifdb::RunEncrypt(std::cin, key);
  } catch (const std::exception& e) {
    std::cerr << "ifdb: " << e.what() << '\n';
    return kExitFailure;
  }
}
