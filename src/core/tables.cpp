/*
 * Defines the single recursive lock that every thread takes for multi-step work on the shared
 * tables.
 */
#include "core/tables.h"

std::recursive_mutex tablelock;
