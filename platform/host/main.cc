// ifhost: the service container of the analysis module.
//   ifhost functions                 lists the module's business functions
//   ifhost call NAME|NUMBER [...]    serves one request and prints the answer
//   ifhost serve [...]               serves them over HTTP (serve_main.h)
//   ifhost token-hash                the SHA-256 of an API token read on stdin
//                                    (at least 32 characters)
//   ifhost openapi                   prints the OpenAPI document GET /v1/openapi.json serves
//   ifhost backtest [...]            the walk-forward backtest POST /v1/backtest answers,
//                                    with the module in this process
// Exit status: 0 when the module answered, 1 when the module cannot be loaded, does
// not know the function, gave an answer --json or --csv cannot read, or failed where
// --csv asked for its table, 2 for usage errors (a field the function does not take
// among them). `ifhost worker` is the worker
// process of `ifhost serve`, started by it only.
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
#include "host/api_tokens.h"
#include "host/backtest.h"
#include "host/exchange.h"
#include "host/function_csv.h"
#include "host/function_json.h"
#include "host/function_kinds.h"
#include "host/function_table.h"
#include "host/installation.h"
#include "host/message.h"
#include "host/module_loader.h"
#include "host/openapi.h"
#include "host/reference_data.h"
#include "host/serve_main.h"
#include "host/services.h"
#include "host/worker_main.h"
#include "textcode/gbk.h"

namespace {

namespace fs = std::filesystem;
using ifhost::AdapterKind;
using ifhost::kCorporationField;
using ifhost::kDepartmentField;
using ifhost::kInParamField;
using ifhost::Message;
using ifhost::NamedText;
using ifhost::RecordSet;

// Exit statuses scripts can rely on: the commands return the first themselves, and the other two
// travel in a CommandError to main. RunWorker and RunServe return statuses of their own.
constexpr int kExitAnswered = 0;
constexpr int kExitNoModule = 1;
constexpr int kExitUsage = 2;

// A failure that ends the command with its exit status; main prints the message.
struct CommandError {
  // One of the kExit constants above. Because this type does not derive from std::exception, main
  // needs a handler of its own for it, placed beside the general one.
  int status;
  // Text without the "ifhost: " prefix and without a line end; main adds both.
  std::string message;
};

// Applies the installation settings before the module is loaded.
void ApplyConfiguration(const std::string& explicit_path) {
  // An empty text means the settings were applied; any other text is the reason they were not, and
  // counts as a usage error.
  const std::string error = ifhost::ApplyInstallationSettings(explicit_path);
  if (!error.empty()) throw CommandError{kExitUsage, error};
}

// Strict conversion for everything the user types: text that does not convert ends the command
// with status 2, so the module gets no altered value. Output goes the other way through
// GbkToUtf8Lossy, which does not refuse. `what` names the input at the head of the error message.
std::string ToGbk(const std::string& utf8, const std::string& what) {
  std::optional<std::string> gbk = textcode::Utf8ToGbk(utf8);
  if (!gbk) {
    throw CommandError{kExitUsage, what + " is not valid UTF-8 text that GBK can hold"};
  }
  return *gbk;
}

// Returns the whole input byte for byte, with line ends and a final newline kept. A source of "-"
// means standard input, so a file of that name has to be given as "./-".
std::string ReadInput(const std::string& source) {
  if (source == "-") {
    // Stream buffer iterators read raw characters; formatted reading with >> would drop the white
    // space.
    std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    if (std::cin.bad()) throw CommandError{kExitUsage, "cannot read standard input"};
    return text;
  }
  std::ifstream in(source, std::ios::binary);
  if (!in) throw CommandError{kExitUsage, "cannot read input file [" + source + "]"};
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Prints each set as a name line, a header line of field names and one line per record, with tabs
// between cells. A set without records still shows its name and header. The columns follow the
// declared fields, so values beyond them are not printed.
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
        // With fields A and B, a record holding only 1 prints "1", a tab and an empty cell, which
        // keeps the columns aligned.
        std::cout << (i ? "\t" : "") << (i < record.size() ? ifhost::ValueText(record[i]) : "");
      }
      std::cout << '\n';
    }
  }
}

// The services live to the end of the process (the module keeps pointers to them);
// the loader ends when the command does, running OnStop and OnUnload, and leaves the
// library loaded.
struct Host {
  // Not null once StartHost has returned, as a failed load throws there. Destroying the Host ends
  // the loader, also when a CommandError unwinds the command.
  std::unique_ptr<ifhost::ModuleLoader> module;
};

// Loads the module with a service locator built on `log`. Each command that needs the module calls
// this once. Neither the log nor the locator is freed, because module code may still use them
// after the Host is gone.
Host StartHost(const std::string& module_path, ifhost::LogService* log) {
  static ifhost::LogService* services_log = nullptr;  // kept reachable to the end
  static ifhost::ServiceLocator* locator = nullptr;
  services_log = log;
  locator = new ifhost::ServiceLocator(services_log);
  std::string error;
  Host host;
  // Load answers null and fills `error` when the library cannot be used; that is status 1, not a
  // usage error.
  host.module = ifhost::ModuleLoader::Load(module_path, locator, &error);
  if (!host.module) throw CommandError{kExitNoModule, error};
  return host;
}

// Filled by the parser in main, which binds options to these members, so the defaults are what
// RunCall sees for options not given. An empty `in`, `workdir` or `log` means the option is
// absent, and both ids are 0 unless set.
struct CallOptions {
  // As typed: a registered name or a number in decimal text.
  std::string function;
  std::string in;
  std::vector<std::string> fields;
  std::vector<std::string> stocks;
  bool packed = false;
  int32_t corporation_id = 0;
  int32_t department_id = 0;
  std::string workdir;
  std::string log;
  bool json = false;
  bool csv = false;
};

// The fields name=value as given (UTF-8); the caller's ids and in_param are refused.
std::vector<ifhost::TextField> ParseFields(const std::vector<std::string>& assignments, bool packed) {
  // Keeps the order and any repeated names as given; whether a name is known is checked later by
  // the callers' own steps. Values are still UTF-8 here.
  std::vector<ifhost::TextField> fields;
  for (const std::string& assignment : assignments) {
    // Only the first equals sign splits, so "note=a=b" gives the name "note" and the value "a=b".
    // "note=" is accepted with an empty value, while "=5" and "note" are refused.
    size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw CommandError{kExitUsage, "--field wants name=value, not [" + assignment + "]"};
    }
    std::string name = assignment.substr(0, equals);
    // The ids reach the request through the Caller given to BuildCallRequest, so a field of the
    // same name would be a second source for them.
    if (name == kCorporationField || name == kDepartmentField) {
      throw CommandError{kExitUsage, "--field " + name +
                                         " is refused: the caller's ids come from "
                                         "--corporation-id and --department-id"};
    }
    // With --packed the name is let through. RunCall has by then limited --packed to message
    // functions, and the backtest passes false, so for it the name is refused.
    if (name == kInParamField && !packed) {
      throw CommandError{kExitUsage, "--field in_param is refused: in_param comes from --in"};
    }
    fields.push_back({std::move(name), assignment.substr(equals + 1)});
  }
  return fields;
}

std::vector<NamedText> ToGbkFields(const std::vector<ifhost::TextField>& fields) {
  std::vector<NamedText> out;
  // Braced initialisers run left to right, so a bad name is reported as a name before its value is
  // looked at. The message quotes the UTF-8 form the user typed.
  for (const ifhost::TextField& field : fields) {
    out.push_back({ToGbk(field.name, "--field name [" + field.name + "]"),
                   ToGbk(field.value, "--field " + field.name)});
  }
  return out;
}

// Finds the kind from the command line text alone, so that RunCall can refuse wrong options before
// it loads the module. "12" is looked up as number 12; "12a" stops the conversion at "a" and is
// looked up as a name with number 0.
AdapterKind KindOfRequested(const std::string& function) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a value left from earlier
  // calls would make a good number look bad.
  errno = 0;
  long number = std::strtol(function.c_str(), &end, 10);
  // The empty text needs its own test: strtol would leave `end` on the terminator and errno at 0,
  // which looks like a complete number.
  bool numeric = !function.empty() && *end == '\0' && errno == 0;
  return ifhost::KindOfFunction(numeric ? static_cast<int32_t>(number) : 0, function);
}

// The log of a command: a file (`--log`, lives to the end of the process, as the
// module keeps writing to it) or standard error.
ifhost::LogService* OpenCommandLog(const std::string& path) {
  if (path.empty()) return new ifhost::LogService(stderr);
  std::string error;
  // release() gives up ownership on purpose: the log must outlive this function and the Host. A
  // null result leaves the reason in `error`.
  ifhost::LogService* log = ifhost::LogService::OpenFile(path, &error).release();
  if (log == nullptr) throw CommandError{kExitUsage, error};
  return log;
}

// `--workdir`: the module reads if-config.xml from its working directory.
void EnterWorkdir(const std::string& workdir) {
  // An empty option leaves the directory alone. Afterwards relative paths resolve from the new
  // directory, so callers settle the module path, the input and the log first.
  if (!workdir.empty() && chdir(workdir.c_str()) != 0) {
    throw CommandError{kExitUsage, "cannot change to working directory [" + workdir + "]: " + std::strerror(errno)};
  }
}

// Serves one request in fixed stages: refuse bad option combinations, convert the input to GBK,
// settle paths and the log, load the module, call it once, then print in the form asked for. The
// option checks come before the load, so a usage mistake does not start the module.
int RunCall(const CallOptions& options, const std::string& module_option) {
  AdapterKind requested_kind = KindOfRequested(options.function);
  if (options.packed && requested_kind != AdapterKind::kMessage) {
    throw CommandError{kExitUsage, "--packed applies to message functions only"};
  }
  if (!options.in.empty() && requested_kind == AdapterKind::kMessage) {
    throw CommandError{kExitUsage,
                       "--in applies to text functions; a message function takes --field"};
  }
  // The function table names each function's fields: a name it does not know is
  // refused here, before the module is loaded; the values go as given, for the
  // module's own checks.
  const ifhost::FunctionSpec* spec = ifhost::FindFunctionSpec(options.function);
  // Parsed for both kinds; the texts then either become one in_param or go as separate request
  // fields.
  const std::vector<ifhost::TextField> texts = ParseFields(options.fields, options.packed);
  // A stock list can only be written into in_param by means of the function table's description,
  // so a function the table lacks cannot take --stock.
  if (!options.stocks.empty() && (spec == nullptr || requested_kind != AdapterKind::kText)) {
    throw CommandError{kExitUsage, "--stock applies to the text functions that take stocks"};
  }
  // True when in_param has to be written from the options. A text function in the table with
  // --field a=1 is built; the same function with no --field and no --stock is not, and its
  // in_param is the --in text or stays empty.
  const bool built = spec != nullptr && requested_kind == AdapterKind::kText &&
                     (!texts.empty() || !options.stocks.empty());
  if (built && !options.in.empty()) {
    throw CommandError{kExitUsage, "--in and --field/--stock are two forms of one in_param: give one"};
  }
  std::vector<NamedText> fields;
  std::string in_gbk;
  ifhost::FieldRefusal refusal;
  if (built) {
    // The table decides how the texts are laid out. A nullopt answer leaves the reason in
    // `refusal`; on success the finished text is converted to GBK as a whole.
    std::optional<std::string> in = ifhost::InParamFromTexts(*spec, texts, options.stocks, &refusal);
    if (!in) throw CommandError{kExitUsage, refusal.message};
    in_gbk = ToGbk(*in, "the fields");
  } else {
    // Names can be checked only where the table knows the function. For one it lacks, the fields
    // are passed on unchecked.
    if (spec != nullptr && requested_kind == AdapterKind::kMessage &&
        !ifhost::CheckFieldNames(*spec, texts, &refusal)) {
      throw CommandError{kExitUsage, refusal.message};
    }
    fields = ToGbkFields(texts);
  }
  // Read before EnterWorkdir, so a relative --in path counts from the starting directory. It
  // cannot overwrite a built in_param, since --in together with one was refused above.
  if (!options.in.empty()) in_gbk = ToGbk(ReadInput(options.in), "the input text");

  // Paths the user gave are meant from here, before --workdir moves us.
  std::string module_path =
      module_option.empty() ? ifhost::DefaultModulePath() : fs::absolute(module_option).string();
  // Opened before the directory changes, for the same reason as the module path; the two lines
  // must keep this order.
  ifhost::LogService* log = OpenCommandLog(options.log);
  EnterWorkdir(options.workdir);

  // Declared before any use of the module, so that every way out of this function, a throw
  // included, ends the loader.
  Host host = StartHost(module_path, log);
  // This asks the loaded library itself; a function may stand in the table and still be absent
  // from this module, which is status 1.
  const ifhost::BizFunction* function = host.module->Find(options.function);
  if (function == nullptr) {
    throw CommandError{kExitNoModule, "no business function [" + options.function +
                                          "] in shared library [" + module_path + "]"};
  }
  // Taken again from the number and name the module registered, because the user may have typed
  // either one. This value chooses the output form, while requested_kind only served the option
  // checks.
  AdapterKind kind = ifhost::KindOfFunction(function->number, function->name);

  // For a built request or an --in text the content is in in_gbk; for a message function it is in
  // `fields`. Create hands over one reference, which the Release below gives back.
  ifhost::MessageReader* request =
      ifhost::MessageReader::Create(ifhost::BuildCallRequest(
          {options.corporation_id, options.department_id}, in_gbk, fields, options.packed));
  ifhost::MessageBuilder* response = ifhost::MessageBuilder::Create();
  // A nullopt means the function threw. The integer in a filled result is not examined, so
  // whatever its value the answer is printed and the status is 0.
  std::optional<int32_t> result = host.module->Call(function->name, request, response);
  // A copy, because message() refers into the builder and the last Release deletes that object.
  // Releasing both objects before the test on `result` also means the throw below leaks neither.
  Message answer = response->message();
  response->Release();
  request->Release();
  if (!result) {
    throw CommandError{kExitNoModule, "business function [" + function->name +
                                          "] failed with an exception"};
  }

  std::string name = textcode::GbkToUtf8Lossy(function->name);
  // Looked up by registered number and name, so a call by number finds the same description as a
  // call by name.
  const ifhost::FunctionSpec* answered = ifhost::FindFunctionSpec(function->number, function->name);
  if (options.csv) {
    if (answered == nullptr) throw CommandError{kExitUsage, "no table describes the answer of " + name};
    std::string problem;
    // The typed form is made from the table's description of the answer. An answer that does not
    // fit it gives nullopt with the reason in `problem`.
    const std::optional<nlohmann::json> typed = ifhost::TypedAnswer(*answered, answer, &problem);
    if (!typed) throw CommandError{kExitNoModule, "the answer of " + name + " cannot be read: " + problem};
    // A table has no place for the module's failure: it is told, not printed as an empty table.
    if (const std::optional<std::string> failure = ifhost::ModuleFailure(*typed)) {
      throw CommandError{kExitNoModule, *failure};
    }
    std::cout << ifhost::MainTableCsv(*answered, *typed);
  } else if (options.json && answered != nullptr) {
    // Unlike --csv, this form does not look for a failure told by the module: the JSON is printed
    // as it is and the status is 0.
    std::string problem;
    const std::optional<nlohmann::json> typed = ifhost::TypedAnswer(*answered, answer, &problem);
    if (!typed) throw CommandError{kExitNoModule, "the answer of " + name + " cannot be read: " + problem};
    std::cout << ifhost::JsonText(*typed) << '\n';
  } else if (options.json) {
    // The fallback for functions the table does not describe: the JSON is made from the raw
    // answer, the registered name and number and the kind.
    std::cout << ifhost::JsonText(ifhost::CallAnswerJson(name, function->number, kind, answer)) << '\n';
  } else if (kind == AdapterKind::kText) {
    std::cout << ifhost::OutParamUtf8(answer) << '\n';
  } else {
    PrintRecordSets(answer);
  }
  // Flushed while the Host still lives, so the answer is out before the module's stop hooks run on
  // return.
  std::cout.flush();
  return kExitAnswered;
}

// Filled by the parser in main, with the same conventions as CallOptions: empty text or an empty
// list means not given.
struct BacktestOptions {
  std::string in;
  std::vector<std::string> fields;
  std::vector<std::string> stocks;
  int32_t corporation_id = 0;
  int32_t department_id = 0;
  std::string workdir;
  std::string log;
  bool csv = false;
};

// The backtest's request from --in (its JSON) or from --field name=value (a value that
// reads as JSON is taken as such, any other as a text; models a comma-separated list)
// and --stock CODE:AMOUNT.
nlohmann::json BacktestBody(const BacktestOptions& options) {
  // The two forms are exclusive, since a mix would leave open which one wins for a name given in
  // both.
  if (!options.in.empty()) {
    if (!options.fields.empty() || !options.stocks.empty()) {
      throw CommandError{kExitUsage, "--in and --field/--stock are two forms of one request: give one"};
    }
    // The last argument turns exceptions off: bad text gives a discarded value, which is tested
    // next. Whatever JSON was given is returned, an array or a bare number included;
    // ReadBacktestRequest judges its shape.
    nlohmann::json body = nlohmann::json::parse(ReadInput(options.in), nullptr, false);
    if (body.is_discarded()) throw CommandError{kExitUsage, "the backtest request is not JSON"};
    return body;
  }
  // Starts as an object and not as null, so that a command without fields still yields {}.
  nlohmann::json body = nlohmann::json::object();
  for (const ifhost::TextField& field : ParseFields(options.fields, false)) {
    if (field.name == "models") {
      // "A,B" gives ["A","B"], "A,,B" keeps an empty name in the middle, a trailing comma adds
      // nothing, and an empty value gives an empty list.
      nlohmann::json models = nlohmann::json::array();
      std::stringstream list(field.value);
      for (std::string name; std::getline(list, name, ',');) models.push_back(name);
      body["models"] = std::move(models);
      continue;
    }
    // "5" becomes the number 5 and "true" a boolean, while "2024-01-02" does not parse and stays
    // text. "[1]" parses but is kept as the text "[1]", so --field cannot bring in nested values.
    // A repeated name keeps its last value.
    nlohmann::json value = nlohmann::json::parse(field.value, nullptr, false);
    body[field.name] = value.is_discarded() || value.is_object() || value.is_array() ? nlohmann::json(field.value)
                                                                                      : value;
  }
  if (!options.stocks.empty()) {
    nlohmann::json stocks = nlohmann::json::array();
    for (const std::string& stock : options.stocks) {
      // Splits at the first colon and needs a code before it: ":100" and "000001" are both
      // refused.
      const size_t colon = stock.find(':');
      if (colon == std::string::npos || colon == 0) {
        throw CommandError{kExitUsage, "--stock wants CODE:AMOUNT, not [" + stock + "]"};
      }
      // "000001:500" gives {"code": "000001", "amount": 500}. The code is not parsed, so its
      // leading zeros survive. An amount that is not JSON, such as "abc" or an empty one, is
      // passed on as text for the request check to judge.
      nlohmann::json amount = nlohmann::json::parse(stock.substr(colon + 1), nullptr, false);
      stocks.push_back({{"code", stock.substr(0, colon)},
                        {"amount", amount.is_discarded() ? nlohmann::json(stock.substr(colon + 1)) : amount}});
    }
    // Set after the fields, so --stock replaces a "stocks" value given with --field.
    body["stocks"] = std::move(stocks);
  }
  return body;
}

// The same driver as POST /v1/backtest, its module requests served one after another
// by the module loaded here, each as `ifhost call --json` serves it.
int RunBacktestCommand(const BacktestOptions& options, const std::string& module_option) {
  // Used twice: by the reading of the request and, further down, by the run itself.
  ifhost::BacktestRefusal refusal;
  // Checked before the log is opened or the module loaded, so a bad request has no side effects
  // here. BacktestBody also reads --in now, while the starting directory still applies.
  const std::optional<ifhost::BacktestRequest> request = ifhost::ReadBacktestRequest(BacktestBody(options), &refusal);
  if (!request) throw CommandError{kExitUsage, refusal.message};
  std::string module_path =
      module_option.empty() ? ifhost::DefaultModulePath() : fs::absolute(module_option).string();
  // The module path and the log are settled before EnterWorkdir, so that both count from the
  // starting directory.
  ifhost::LogService* log = OpenCommandLog(options.log);
  EnterWorkdir(options.workdir);
  std::string error;
  // Must follow EnterWorkdir: the settings are read from the current directory, which is --workdir
  // when that was given.
  const std::optional<ifhost::ModuleDbSettings> db = ifhost::ReadModuleDbSettings(fs::current_path(), &error);
  if (!db) throw CommandError{kExitNoModule, error};

  Host host = StartHost(module_path, log);
  // The same ids go with each request of the run.
  const ifhost::Caller caller{options.corporation_id, options.department_id};
  // The driver's way to the module: it gets one answer per wanted call, in the same order, and
  // most failures are told as an HTTP-like status in that answer. Capturing by reference is sound
  // because the callback is used only while this function runs.
  const ifhost::ModuleCalls calls = [&](const std::vector<ifhost::ModuleCall>& wanted) {
    std::vector<ifhost::ModuleAnswer> answers;
    for (const ifhost::ModuleCall& call : wanted) {
      // The reference stays valid for this round, as the vector grows again only at the start of
      // the next one.
      ifhost::ModuleAnswer& out = answers.emplace_back();
      // Assume failure first: the paths that leave early without setting a status then report 500,
      // and only the last step sets 200.
      out.status = 500;
      // Both are needed: the library must have the function, and the table must describe how to
      // write its request and read its answer.
      const ifhost::BizFunction* function = host.module->Find(call.function);
      const ifhost::FunctionSpec* spec = ifhost::FindFunctionSpec(call.function);
      if (function == nullptr || spec == nullptr) {
        out.status = 404;
        continue;
      }
      ifhost::FieldRefusal refused;
      // Writes in_param from the call's JSON by the table's description. A refusal becomes a 400
      // answer for this one call, and the loop goes on.
      const std::optional<std::string> in = ifhost::InParamFromJson(*spec, call.request, &refused);
      if (!in) {
        out.status = 400;
        out.answer = {{"error", {{"code", refused.code}, {"message", refused.message}}}};
        continue;
      }
      // Text that GBK cannot hold throws a CommandError from here and does not become an answer of
      // this call. No separate fields are passed, as in_param carries the whole request.
      ifhost::MessageReader* reader =
          ifhost::MessageReader::Create(ifhost::BuildCallRequest(caller, ToGbk(*in, "the request"), {}, false));
      ifhost::MessageBuilder* response = ifhost::MessageBuilder::Create();
      const std::optional<int32_t> result = host.module->Call(function->name, reader, response);
      // Copied before the releases, as in RunCall, since the builder owns the original.
      const Message answer = response->message();
      response->Release();
      reader->Release();
      std::string problem;
      // Stays empty in two cases, an exception in the function and an answer that cannot be read;
      // `result` tells them apart when the error is written.
      std::optional<nlohmann::json> typed;
      if (result) typed = ifhost::TypedAnswer(*spec, answer, &problem);
      if (!typed) {
        out.answer = {{"error", {{"code", result ? "unreadable_answer" : "module_failed"},
                                 {"message", result ? problem : "the function failed with an exception"}}}};
        continue;
      }
      out.status = 200;
      out.answer = std::move(*typed);
    }
    return answers;
  };
  const std::optional<nlohmann::json> answer = ifhost::RunBacktest(*request, *db, calls, &refusal);
  // The driver's status maps to the exit status: 500 and above gives 1, a lower one such as 400
  // gives 2.
  if (!answer) throw CommandError{refusal.status >= 500 ? kExitNoModule : kExitUsage, refusal.message};
  if (options.csv) {
    std::cout << ifhost::BacktestCsv(*answer);
  } else {
    std::cout << ifhost::JsonText(*answer) << '\n';
  }
  // As in RunCall, the output leaves before the Host ends.
  std::cout.flush();
  return kExitAnswered;
}

int RunFunctions(const std::string& module_option) {
  // No absolute path is needed here, because this command does not change directory.
  std::string module_path = module_option.empty() ? ifhost::DefaultModulePath() : module_option;
  // The log goes to standard error, which leaves standard output to the table alone: number, name
  // and kind, separated by tabs.
  Host host = StartHost(module_path, new ifhost::LogService(stderr));
  for (const ifhost::BizFunction& function : host.module->functions()) {
    std::cout << function.number << '\t' << textcode::GbkToUtf8Lossy(function.name) << '\t'
              << ifhost::AdapterKindName(ifhost::KindOfFunction(function.number, function.name))
              << '\n';
  }
  std::cout.flush();
  return kExitAnswered;
}

// The SHA-256 of the token on the first line of standard input, for the "tokens" of
// ifhost.json: the configuration never holds a token itself. A short token is
// refused: it could be guessed.
int RunTokenHash() {
  std::string token;
  std::getline(std::cin, token);
  // Input with CR LF line ends would otherwise be hashed with the CR and give a different digest
  // from the same token ending in LF.
  if (!token.empty() && token.back() == '\r') token.pop_back();
  if (token.empty()) throw CommandError{kExitUsage, "no token on standard input"};
  // The limit is set in characters, so the count comes from Utf8Characters and not from the byte
  // length.
  const size_t characters = ifhost::Utf8Characters(token);
  if (characters < ifhost::kMinTokenCharacters) {
    throw CommandError{kExitUsage,
                       "the token has " + std::to_string(characters) +
                           " characters; a token must have at least " +
                           std::to_string(ifhost::kMinTokenCharacters) +
                           " (e.g. head -c 32 /dev/urandom | base64 | tr -d '/+=')"};
  }
  // The hash covers the line without its line end.
  std::cout << ifhost::HexOf(ifhost::Sha256(token)) << '\n';
  return kExitAnswered;
}

// An option of `ifhost serve` that, when given, goes over the configuration file.
template <typename T>
void AddOverride(CLI::App* app, const char* name, std::optional<T>& target,
                 const std::string& help) {
  // The target stays empty unless the option is given, which lets RunServe tell "not given" from a
  // value that equals the default. The callback holds a reference, so the target must live until
  // parsing is done.
  app->add_option_function<T>(name, [&target](const T& value) { target = value; }, help);
}

}  // namespace

// Declares the options of every subcommand bound to local objects, parses once, then runs the one
// subcommand chosen. Errors from all of them meet in the handlers at the end, where they become a
// message and an exit status.
int main(int argc, char** argv) {
  CLI::App app{"ifhost: the service container of the analysis module"};
  // Exactly one subcommand: none or two is a parse error.
  app.require_subcommand(1, 1);
  // Lets global options stand after the subcommand, as in `ifhost call 12 --module x.so`.
  // Subcommands take this setting over when they are created, so it has to come before them.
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
  // Without the limit on extra arguments a list option would take the words after it too: in `call
  // --field a=1 12` the 12 has to remain the function.
  call->add_option("--field", call_options.fields,
                   "a request field name=value (repeatable); a text function's in_param is then "
                   "written from its fields")
      ->allow_extra_args(false);
  call->add_option("--stock", call_options.stocks,
                   "a stock of a text function's stock list, CODE:AMOUNT or CODE:AMOUNT:PRICE "
                   "(repeatable)")
      ->allow_extra_args(false);
  call->add_flag("--packed", call_options.packed,
                 "pack the fields into the byte field in_param (message functions)");
  call->add_option("--corporation-id", call_options.corporation_id, "the caller's company id");
  call->add_option("--department-id", call_options.department_id, "the caller's department id");
  call->add_option("--workdir", call_options.workdir, "working directory of the module");
  call->add_option("--log", call_options.log, "append log lines to FILE (default: stderr)");
  call->add_flag("--json", call_options.json,
                 "print the typed answer as one JSON object (numbers as numbers, docs/service.md)");
  // The exclusion looks --json up by name, so that flag must have been added already.
  call->add_flag("--csv", call_options.csv,
                 "print the answer's main table as CSV with a header row (docs/service.md); a "
                 "failure of the module is its message on stderr and exit status 1")
      ->excludes("--json");

  ifhost::ServeCommand serve_command;
  // An alias into serve_command, so the overrides below arrive with the object given to RunServe.
  ifhost::ServeOverrides& overrides = serve_command.overrides;
  CLI::App* serve = app.add_subcommand(
      "serve", "serve the business functions over HTTP/1.1 until SIGTERM (docs/service.md)");
  // Takes a --config written after `serve`; one written before it goes to the global option, which
  // is used below when this one is empty.
  serve->add_option("--config", serve_command.config_path,
                    "host configuration, JSON, whose \"serve\" object holds the settings below "
                    "(default: <ifhost dir>/../etc/ifhost.json); an option given here wins");
  AddOverride(serve, "--listen", overrides.listen,
              std::string("HOST:PORT, or [IPV6]:PORT; port 0: any free one (default ") +
                  ifhost::kDefaultListen + "; loopback only without API tokens)");
  AddOverride(serve, "--workers", overrides.workers,
              "worker processes, each with a module instance of its own (default 4)");
  AddOverride(serve, "--module", overrides.module,
              "the module library (default: <ifhost dir>/../lib/libifhedge.so)");
  AddOverride(serve, "--workdir", overrides.workdir,
              "the module's working directory, where it reads if-config.xml (default: current)");
  AddOverride(serve, "--log", overrides.log,
              "append the log (requests, workers, the module's lines) to FILE (default: stderr)");
  AddOverride(serve, "--dashboard-dir", overrides.dashboard_dir,
              "the dashboard's files, served at / (default: <ifhost dir>/../share/ifhedge/dashboard)");
  AddOverride(serve, "--max-body-bytes", overrides.max_body_bytes,
              "the largest request body; a larger one is answered 413 (default 1048576)");
  AddOverride(serve, "--queue-limit", overrides.queue_limit,
              "requests that may wait for an idle worker; one more is answered 503 (default 64)");
  AddOverride(serve, "--queue-timeout", overrides.queue_timeout_seconds,
              "seconds a request may wait for an idle worker before a 503 (default 30)");
  AddOverride(serve, "--request-timeout", overrides.request_timeout_seconds,
              "seconds a worker may take to answer; then it is ended and the request "
              "answered 504 (default 300)");
  AddOverride(serve, "--http-threads", overrides.http_threads,
              "threads that wait for the workers' answers (default: workers + queue limit + 16)");
  AddOverride(serve, "--max-connections", overrides.max_connections,
              "connections held at once (default 1024; a few more for /healthz only)");
  AddOverride(serve, "--max-connections-per-client", overrides.max_connections_per_client,
              "connections held at once from one client address (default 512)");
  AddOverride(serve, "--corporation-id", overrides.corporation_id,
              "the company id the server acts for when no API tokens are configured");
  AddOverride(serve, "--department-id", overrides.department_id,
              "the department id the server acts for when no API tokens are configured");
  serve->add_option("--port-file", serve_command.port_file,
                    "write the bound port to FILE once listening (for scripts)");

  CLI::App* token_hash = app.add_subcommand(
      "token-hash",
      "print the SHA-256 of the API token on standard input (for ifhost.json); a token "
      "shorter than 32 characters is refused");

  CLI::App* openapi = app.add_subcommand(
      "openapi", "print the OpenAPI 3.1 document of ifhost serve (the bytes GET /v1/openapi.json answers)");

  ifhost::WorkerOptions worker_options;
  BacktestOptions backtest_options;
  CLI::App* backtest = app.add_subcommand(
      "backtest", "the walk-forward backtest of POST /v1/backtest, with the module in this process");
  backtest->add_option("--in", backtest_options.in, "the request, JSON: FILE, or - for stdin");
  // Several values may follow one --field here, as this subcommand has no positional argument they
  // could swallow.
  backtest->add_option("--field", backtest_options.fields,
                       "a request field name=value (repeated; models=A,B lists algorithm names)");
  backtest->add_option("--stock", backtest_options.stocks, "a share of the portfolio CODE:AMOUNT (repeated)");
  backtest->add_option("--corporation-id", backtest_options.corporation_id, "the caller's company id");
  backtest->add_option("--department-id", backtest_options.department_id, "the caller's department id");
  backtest->add_option("--workdir", backtest_options.workdir, "working directory of the module");
  backtest->add_option("--log", backtest_options.log, "append log lines to FILE (default: stderr)");
  backtest->add_flag("--csv", backtest_options.csv, "print the hedged-value curves as CSV");

  CLI::App* worker = app.add_subcommand("worker", "a worker process of ifhost serve");
  // An empty group name hides the subcommand from the help text.
  worker->group("");  // started by `ifhost serve` only
  worker->add_option("--fd", worker_options.fd, "the socket to the server")->required();
  worker->add_option("--parent", worker_options.parent, "the server's process id")->required();
  worker->add_option("--slot", worker_options.slot, "the worker's number, for ps and its log lines");
  worker->add_option("--workdir", worker_options.workdir, "working directory of the module");
  worker->add_option("--log", worker_options.log_path, "append log lines to FILE");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request for help also arrives as a ParseError, with exit code 0; the library's other codes
    // are folded into the one usage status.
    return app.exit(e) == 0 ? 0 : kExitUsage;
  }

  try {
    // Handled before any ApplyConfiguration, so a worker does not read the configuration again.
    if (worker->parsed()) {
      // The server has applied the installation settings; they come in the environment.
      worker_options.module_path =
          module_option.empty() ? ifhost::DefaultModulePath() : module_option;
      return ifhost::RunWorker(worker_options);
    }
    if (serve->parsed()) {
      // The order of preference is serve's own --config, then the global one; when both are empty,
      // the empty path is passed on.
      if (serve_command.config_path.empty()) serve_command.config_path = config_option;
      // serve's own --module wins over the global one.
      if (!overrides.module && !module_option.empty()) overrides.module = module_option;
      // Has to precede RunServe, because the workers take these settings from the environment.
      ApplyConfiguration(serve_command.config_path);
      return ifhost::RunServe(serve_command);
    }
    if (openapi->parsed()) {
      // Made from the function table alone: no module, no configuration.
      std::cout << ifhost::OpenApiText() << std::flush;
      // Tested after the flush, so output that could not be written gives status 1 and not a false
      // success.
      return std::cout ? kExitAnswered : kExitNoModule;
    }
    // The commands below share the global --config, and the settings must be in place before one
    // of them loads the module.
    ApplyConfiguration(config_option);
    if (functions->parsed()) return RunFunctions(module_option);
    if (call->parsed()) return RunCall(call_options, module_option);
    if (backtest->parsed()) return RunBacktestCommand(backtest_options, module_option);
    if (token_hash->parsed()) return RunTokenHash();
    return kExitUsage;
  } catch (const CommandError& e) {
    // By now unwinding has destroyed a Host the command had, so the module has stopped before the
    // message appears. Standard error keeps it apart from the answer.
    std::cerr << "ifhost: " << e.message << '\n';
    return e.status;
  } catch (const std::exception& e) {
    // Anything else that was thrown, such as a filesystem error, counts as a failure of the host
    // and not of usage.
    std::cerr << "ifhost: " << e.what() << '\n';
    return kExitNoModule;
  }
}
