// The two request adapters between host messages and business handlers.
//
// CallTextFunction serves the functions that take an XML text ("in_param") and answer
// one ("out_param"); CallMessageFunction serves those whose handlers read and write
// host message fields themselves. Both record the caller's company and department
// module-wide, log input and elapsed time, always answer 0, and let no exception
// reach the host: a text function whose handler throws answers an ErrorMsg with code
// -1 inside its own answer root ("<regression-out>…</regression-out>"), where the
// clients look for it.
#ifndef IFHEDGE_ENTRY_ADAPTERS_H_
#define IFHEDGE_ENTRY_ADAPTERS_H_

#include <cstdint>
#include <string>

class IHostContext;
class IMessageBuilder;
class IMessageReader;

// (parameter text, answer text to fill) -> result the adapter ignores.
using TextHandler = int32_t (*)(const std::string& param, std::string& answer);
// (host context, request, response) -> result the adapter ignores.
using MessageHandler = int32_t (*)(IHostContext* context, IMessageReader* request,
                                   IMessageBuilder* response);

// `answerRoot` is the root element of the function's answers ("regression-out").
int32_t CallTextFunction(const char* name, const char* answerRoot, IMessageReader* request,
                         IMessageBuilder* response, TextHandler handler);
int32_t CallMessageFunction(const char* name, IHostContext* context, IMessageReader* request,
                            IMessageBuilder* response, MessageHandler handler);

#endif  // IFHEDGE_ENTRY_ADAPTERS_H_
