// ifhost: the service container of the analysis module, on the command line.
//   ifhost functions                 lists the module's business functions
//   ifhost call NAME|NUMBER [...]    serves one request and prints the answer
// Exit status: 0 when the module answered, 1 when the module cannot be loaded or
// does not know the function, 2 for usage errors.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "abi/module_exports.h"
#include "host/function_kinds.h"
#include "host/installation.h"
#include "host/message.h"
#include "host/module_loader.h"
#include "host/services.h"
#include "textcode/gbk.h"

namespace {

namespace fs = std::filesystem;
using ifhost::AdapterKind;
using ifhost::Message;
using ifhost::RecordSet;
using ifhost::Value;

constexpr int kExitAnswered = 0;
constexpr int kExitNoModule = 1;
constexpr int kExitUsage = 2;

constexpr const char* kCorporationField = "corporationId";
constexpr const char* kDepartmentField = "departmentId";
constexpr const char* kInParamField = "in_param";
constexpr const char* kOutParamField = "out_param";

// A failure that ends the command with its exit status; main prints the message.
struct CommandError {
  int status;
  std::string message;
};

std::string DefaultModulePath() {
  fs::path dir = ifhost::ExecutableDirectory();
  if (dir.empty()) return "libifhedge.so";  // left to the dynamic loader's search
  return (dir / ".." / "lib" / "libifhedge.so").lexically_normal().string();
}

// Applies the installation settings before the module is loaded.
void ApplyConfiguration(const std::string& explicit_path) {
  const std::string error = ifhost::ApplyInstallationSettings(explicit_path);
  if (!error.empty()) throw CommandError{kExitUsage, error};
}

std::string ToGbk(const std::string& utf8, const std::string& what) {
  std::optional<std::string> gbk = textcode::Utf8ToGbk(utf8);
  if (!gbk) {
    throw CommandError{kExitUsage, what + " is not valid UTF-8 text that GBK can hold"};
  }
  return *gbk;
}

std::string ReadInput(const std::string& source) {
  if (source == "-") {
    std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    if (std::cin.bad()) throw CommandError{kExitUsage, "cannot read standard input"};
    return text;
  }
  std::ifstream in(source, std::ios::binary);
  if (!in) throw CommandError{kExitUsage, "cannot read input file [" + source + "]"};
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text of a value for a person: UTF-8, numbers in decimal.
std::string ValueText(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return textcode::GbkToUtf8Lossy(*text);
  if (const auto* number = std::get_if<int32_t>(&value)) return std::to_string(*number);
  return ifhost::FormatReal(std::get<double>(value));
}

nlohmann::json ValueJson(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return textcode::GbkToUtf8Lossy(*text);
  if (const auto* number = std::get_if<int32_t>(&value)) return *number;
  return std::get<double>(value);
}

// The first "out_param" value of the answer, or "" when it holds none.
std::string OutParam(const Message& answer) {
  for (const RecordSet& set : answer.sets) {
    for (size_t i = 0; i < set.fields.size(); ++i) {
      if (set.fields[i].name != kOutParamField) continue;
      for (const auto& record : set.records) {
        if (i < record.size()) return ValueText(record[i]);
      }
    }
  }
  return "";
}

void PrintRecordSets(const Message& answer) {
  for (const RecordSet& set : answer.sets) {
    std::cout << (set.name.empty() ? "(unnamed)" : textcode::GbkToUtf8Lossy(set.name)) << '\n';
    for (size_t i = 0; i < set.fields.size(); ++i) {
      std::cout << (i ? "\t" : "") << textcode::GbkToUtf8Lossy(set.fields[i].name);
    }
    std::cout << '\n';
    for (const auto& record : set.records) {
      // A short record prints empty cells for the values it lacks.
      for (size_t i = 0; i < set.fields.size(); ++i) {
        std::cout << (i ? "\t" : "") << (i < record.size() ? ValueText(record[i]) : "");
      }
      std::cout << '\n';
    }
  }
}

nlohmann::json RecordSetsJson(const Message& answer) {
  nlohmann::json sets = nlohmann::json::array();
  for (const RecordSet& set : answer.sets) {
    nlohmann::json fields = nlohmann::json::array();
    for (const auto& field : set.fields) fields.push_back(textcode::GbkToUtf8Lossy(field.name));
    nlohmann::json records = nlohmann::json::array();
    for (const auto& record : set.records) {
      nlohmann::json row = nlohmann::json::array();
      for (size_t i = 0; i < set.fields.size(); ++i) {
        row.push_back(i < record.size() ? ValueJson(record[i]) : nlohmann::json());
      }
      records.push_back(std::move(row));
    }
    sets.push_back({{"name", textcode::GbkToUtf8Lossy(set.name)},
                    {"fields", std::move(fields)},
                    {"records", std::move(records)}});
  }
  return sets;
}

// The services live to the end of the process (the module keeps pointers to them);
// the loader ends when the command does, running OnStop and OnUnload, and leaves the
// library loaded.
struct Host {
  std::unique_ptr<ifhost::ModuleLoader> module;
};

Host StartHost(const std::string& module_path, ifhost::LogService* log) {
  static ifhost::LogService* services_log = nullptr;  // kept reachable to the end
  static ifhost::ServiceLocator* locator = nullptr;
  services_log = log;
  locator = new ifhost::ServiceLocator(services_log);
  std::string error;
  Host host;
  host.module = ifhost::ModuleLoader::Load(module_path, locator, &error);
  if (!host.module) throw CommandError{kExitNoModule, error};
  return host;
}

struct CallOptions {
  std::string function;
  std::string in;
  std::vector<std::string> fields;
  bool packed = false;
  int32_t corporation_id = 0;
  int32_t department_id = 0;
  std::string workdir;
  std::string log;
  bool json = false;
};

struct NamedText {
  std::string name;  // GBK
  std::string value;  // GBK
};

std::vector<NamedText> ParseFields(const std::vector<std::string>& assignments, bool packed) {
  std::vector<NamedText> fields;
  for (const std::string& assignment : assignments) {
    size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw CommandError{kExitUsage, "--field wants name=value, not [" + assignment + "]"};
    }
    std::string name = assignment.substr(0, equals);
    if (name == kCorporationField || name == kDepartmentField) {
      throw CommandError{kExitUsage, "--field " + name +
                                         " is refused: the caller's ids come from "
                                         "--corporation-id and --department-id"};
    }
    if (name == kInParamField && !packed) {
      throw CommandError{kExitUsage, "--field in_param is refused: in_param comes from --in"};
    }
    fields.push_back({ToGbk(name, "--field name [" + name + "]"),
                      ToGbk(assignment.substr(equals + 1), "--field " + name)});
  }
  return fields;
}

AdapterKind KindOfRequested(const std::string& function) {
  char* end = nullptr;
  errno = 0;
  long number = std::strtol(function.c_str(), &end, 10);
  bool numeric = !function.empty() && *end == '\0' && errno == 0;
  return ifhost::KindOfFunction(numeric ? static_cast<int32_t>(number) : 0, function);
}

// Declares a text field and gives the record its value.
void AddText(RecordSet& set, std::vector<Value>& record, const std::string& name,
             const std::string& value) {
  set.fields.push_back({name, ifhost::kTextField, static_cast<int32_t>(value.size() + 1), 0});
  record.emplace_back(value);
}

Message BuildRequest(const CallOptions& options, const std::string& in_gbk,
                     const std::vector<NamedText>& fields) {
  RecordSet set;
  std::vector<Value> record;
  set.fields.push_back({kCorporationField, ifhost::kIntField, 4, 0});
  record.emplace_back(options.corporation_id);
  set.fields.push_back({kDepartmentField, ifhost::kIntField, 4, 0});
  record.emplace_back(options.department_id);
  if (options.packed) {
    Message packed;
    RecordSet& packed_set = packed.sets.emplace_back();
    std::vector<Value>& packed_record = packed_set.records.emplace_back();
    for (const NamedText& field : fields) AddText(packed_set, packed_record, field.name, field.value);
    std::string bytes = ifhost::PackMessage(packed);
    set.fields.push_back({kInParamField, ifhost::kRawField, static_cast<int32_t>(bytes.size()), 0});
    record.emplace_back(std::move(bytes));
  } else {
    AddText(set, record, kInParamField, in_gbk);
    for (const NamedText& field : fields) AddText(set, record, field.name, field.value);
  }
  set.records.push_back(std::move(record));
  Message request;
  request.sets.push_back(std::move(set));
  return request;
}

int RunCall(const CallOptions& options, const std::string& module_option) {
  AdapterKind requested_kind = KindOfRequested(options.function);
  if (options.packed && requested_kind != AdapterKind::kMessage) {
    throw CommandError{kExitUsage, "--packed applies to message functions only"};
  }
  if (!options.in.empty() && requested_kind == AdapterKind::kMessage) {
    throw CommandError{kExitUsage,
                       "--in applies to text functions; a message function takes --field"};
  }
  std::vector<NamedText> fields = ParseFields(options.fields, options.packed);
  std::string in_gbk;
  if (!options.in.empty()) in_gbk = ToGbk(ReadInput(options.in), "the input text");

  // Paths the user gave are meant from here, before --workdir moves us.
  std::string module_path =
      module_option.empty() ? DefaultModulePath() : fs::absolute(module_option).string();
  ifhost::LogService* log = nullptr;
  if (options.log.empty()) {
    log = new ifhost::LogService(stderr);
  } else {
    std::string error;
    log = ifhost::LogService::OpenFile(options.log, &error).release();
    if (log == nullptr) throw CommandError{kExitUsage, error};
  }
  if (!options.workdir.empty() && chdir(options.workdir.c_str()) != 0) {
    throw CommandError{kExitUsage, "cannot change to working directory [" + options.workdir +
                                       "]: " + std::strerror(errno)};
  }

  Host host = StartHost(module_path, log);
  const ifhost::BizFunction* function = host.module->Find(options.function);
  if (function == nullptr) {
    throw CommandError{kExitNoModule, "no business function [" + options.function +
                                          "] in shared library [" + module_path + "]"};
  }
  AdapterKind kind = ifhost::KindOfFunction(function->number, function->name);

  ifhost::MessageReader* request =
      ifhost::MessageReader::Create(BuildRequest(options, in_gbk, fields));
  ifhost::MessageBuilder* response = ifhost::MessageBuilder::Create();
  std::optional<int32_t> result = host.module->Call(function->name, request, response);
  Message answer = response->message();
  response->Release();
  request->Release();
  if (!result) {
    throw CommandError{kExitNoModule, "business function [" + function->name +
                                          "] failed with an exception"};
  }

  std::string name = textcode::GbkToUtf8Lossy(function->name);
  if (options.json) {
    nlohmann::json out = {{"function", name}, {"number", function->number}};
    if (kind == AdapterKind::kText) {
      out["out_param"] = OutParam(answer);
    } else {
      out["record_sets"] = RecordSetsJson(answer);
    }
    std::cout << out.dump() << '\n';
  } else if (kind == AdapterKind::kText) {
    std::cout << OutParam(answer) << '\n';
  } else {
    PrintRecordSets(answer);
  }
  std::cout.flush();
  return kExitAnswered;
}

int RunFunctions(const std::string& module_option) {
  std::string module_path = module_option.empty() ? DefaultModulePath() : module_option;
  Host host = StartHost(module_path, new ifhost::LogService(stderr));
  for (const ifhost::BizFunction& function : host.module->functions()) {
    std::cout << function.number << '\t' << textcode::GbkToUtf8Lossy(function.name) << '\t'
              << ifhost::AdapterKindName(ifhost::KindOfFunction(function.number, function.name))
              << '\n';
  }
  std::cout.flush();
  return kExitAnswered;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"ifhost: the service container of the analysis module"};
  app.require_subcommand(1, 1);
  app.fallthrough();
  std::string module_option;
  std::string config_option;
  app.add_option("--module", module_option,
                 "the module library (default: <ifhost dir>/../lib/libifhedge.so)");
  app.add_option("--config", config_option,
                 "host configuration, JSON (default: <ifhost dir>/../etc/ifhost.json)");

  CLI::App* functions = app.add_subcommand("functions", "list the module's business functions");

  CallOptions call_options;
  CLI::App* call = app.add_subcommand("call", "serve one request and print the answer");
  call->add_option("function", call_options.function, "registered name or number")->required();
  call->add_option("--in", call_options.in, "in_param text of a text function: FILE, or - for stdin");
  call->add_option("--field", call_options.fields, "a request field name=value (repeatable)")
      ->allow_extra_args(false);
  call->add_flag("--packed", call_options.packed,
                 "pack the fields into the byte field in_param (message functions)");
  call->add_option("--corporation-id", call_options.corporation_id, "the caller's company id");
  call->add_option("--department-id", call_options.department_id, "the caller's department id");
  call->add_option("--workdir", call_options.workdir, "working directory of the module");
  call->add_option("--log", call_options.log, "append log lines to FILE (default: stderr)");
  call->add_flag("--json", call_options.json, "print one JSON object");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kExitUsage;
  }

  try {
    ApplyConfiguration(config_option);
    if (functions->parsed()) return RunFunctions(module_option);
    if (call->parsed()) return RunCall(call_options, module_option);
    return kExitUsage;
  } catch (const CommandError& e) {
    std::cerr << "ifhost: " << e.message << '\n';
    return e.status;
  } catch (const std::exception& e) {
    std::cerr << "ifhost: " << e.what() << '\n';
    return kExitNoModule;
  }
}
