/*
 * Never deletes the counters, so a timer ending during process exit still has its target.
 */
#include "infra/profile.h"

ProfileCounters& Profile() {
  static ProfileCounters* counters = new ProfileCounters();
  return *counters;
}
