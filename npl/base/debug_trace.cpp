/*
 * Gives DebugTrace an empty body, so every trace text passed in is dropped.
 */
#include "npl/base/debug_trace.h"

void DebugTrace(const char*) { }
