// CDealRefresher: what the replay asks of the quote table before it reads quotes.
// Holds no state; safe to call from any thread (the query bridge serialises the call).
#ifndef IFHEDGE_REPLAY_DEAL_REFRESHER_H_
#define IFHEDGE_REPLAY_DEAL_REFRESHER_H_

class CDealRefresher {
 public:
  // True when the database lists a table TCL_QUOTE in user_tables; a failed query
  // is logged and counts as false.
  static bool GetRealDealRecord();
};

#endif  // IFHEDGE_REPLAY_DEAL_REFRESHER_H_
