/*
 * Defines the shared globals, null or zero before any code runs.
 */
#include "entry/module_state.h"

IKnown* g_pKnown = nullptr;
IHostContext* g_pHostContext = nullptr;
int32_t corporationId = 0;
int32_t departmentId = 0;
