// CHedgingManager: the single object on which the business functions run.
// Creating it opens the database connection of the process.
//
// Created by the first GetInstance() and never destroyed; there is no lock, so the
// first request must not race another one. Each text function takes the request's
// "in_param" text and answers the "out_param" text.
#ifndef IFHEDGE_ANALYSIS_HEDGING_MANAGER_H_
#define IFHEDGE_ANALYSIS_HEDGING_MANAGER_H_

#include <string>

class CHedgingManager {
 public:
  // Null only when the object could not be allocated; a later call tries again.
  static CHedgingManager* GetInstance();

  CHedgingManager(const CHedgingManager&) = delete;
  CHedgingManager& operator=(const CHedgingManager&) = delete;

  std::string hedging_tracking(const char* inParam);
  std::string hedging_regression(const char* inParam);
  std::string time_varying(const char* inParam);
  std::string calc_position(const char* inParam);
  std::string select_contract(const char* inParam);
  std::string scenario_analysis(const char* inParam);
  std::string trend_analysis(const char* inParam);

 private:
  // Connects the database through CQrySQL; a failed connection is logged there and
  // the business functions then report their query failures.
  CHedgingManager();
};

// The answer of a function whose work is not built yet: the request is parsed (a
// malformed one throws rapidxml::parse_error, answered by the adapter), then an
// ErrorMsg with code -1 says so.
std::string NotBuiltAnswer(const char* name, const char* inParam);

#endif  // IFHEDGE_ANALYSIS_HEDGING_MANAGER_H_
