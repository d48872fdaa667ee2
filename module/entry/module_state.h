// Module-wide state of the plug-in boundary.
//
// The host's service locator and context are set by SetIKnown and read by the
// logging class; the caller's company and department are set by the request adapters
// for every request and read by the data-rights filters and the middleware client.
// All four live to the end of the process and are unguarded: the host serves one
// request at a time.
#ifndef IFHEDGE_ENTRY_MODULE_STATE_H_
#define IFHEDGE_ENTRY_MODULE_STATE_H_

#include <cstdint>

class IKnown;
class IHostContext;

extern IKnown* g_pKnown;             // null until SetIKnown
extern IHostContext* g_pHostContext; // null until SetIKnown found "proc_c"/"context"
extern int32_t corporationId;
extern int32_t departmentId;

#endif  // IFHEDGE_ENTRY_MODULE_STATE_H_
