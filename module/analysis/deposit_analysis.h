// The entry of the margin analysis (deposit_analysis), a message function: it reads
// the request's fields and writes the response's one record set of 13 columns, two
// records (rise, fall) per active contract of the index; an index without contracts
// gets the columns without records. A refused request, a failed contract query and a
// figure that is not finite answer instead one record set errCode / errMsg (-1 and the
// reason), as the history replay answers its failures.
// The work is CHedgingManager's getDepositAnalysisData, getFuturesInfo and calcDeposit.
#ifndef IFHEDGE_ANALYSIS_DEPOSIT_ANALYSIS_H_
#define IFHEDGE_ANALYSIS_DEPOSIT_ANALYSIS_H_

#include <cstdint>

class IHostContext;
class IMessageBuilder;
class IMessageReader;

// -1 (after an error line) when the context, the request or the response is missing;
// otherwise 0, whatever the work answered.
int32_t DepositAnalysisEntry(IHostContext* context, IMessageReader* request,
                             IMessageBuilder* response);

#endif  // IFHEDGE_ANALYSIS_DEPOSIT_ANALYSIS_H_
