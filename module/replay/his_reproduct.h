// CHisReproduct: the history replay, a message function answering record sets.
// One instance per process, created on first use (which connects the database) and
// never destroyed.
#ifndef IFHEDGE_REPLAY_HIS_REPRODUCT_H_
#define IFHEDGE_REPLAY_HIS_REPRODUCT_H_

#include <cstdint>

class IHostContext;
class IMessageBuilder;
class IMessageReader;

class CHisReproduct {
 public:
  static CHisReproduct* GetInstance();

  CHisReproduct(const CHisReproduct&) = delete;
  CHisReproduct& operator=(const CHisReproduct&) = delete;

  int32_t history_reproduct(IHostContext* context, IMessageReader* request,
                            IMessageBuilder* response);

 private:
  // Connects the database through CQrySQL; a failed connection is logged there.
  CHisReproduct();
};

// The message handler the entry routine of history_reprodcut hands to the adapter.
int32_t HistoryReproductEntry(IHostContext* context, IMessageReader* request,
                              IMessageBuilder* response);

#endif  // IFHEDGE_REPLAY_HIS_REPRODUCT_H_
