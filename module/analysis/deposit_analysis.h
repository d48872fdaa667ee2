// The entry of the margin analysis, a message function: it reads request fields and
// writes the response's record set itself.
#ifndef IFHEDGE_ANALYSIS_DEPOSIT_ANALYSIS_H_
#define IFHEDGE_ANALYSIS_DEPOSIT_ANALYSIS_H_

#include <cstdint>

class IHostContext;
class IMessageBuilder;
class IMessageReader;

int32_t DepositAnalysisEntry(IHostContext* context, IMessageReader* request,
                             IMessageBuilder* response);

#endif  // IFHEDGE_ANALYSIS_DEPOSIT_ANALYSIS_H_
