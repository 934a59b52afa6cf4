// The local time zone, as the system has it configured now.
#pragma once
#include <cstddef>
#include <cstdint>

// The zone in force at unix time t: bias = minutes to add to local time to
// get UTC (300 for US Eastern in winter, 240 in summer, -60 for Central
// Europe in winter) and the zone's abbreviation ("EST"; "" when unknown),
// cut to size. Changes to the zone made while running are seen.
// Returns 0 or -errno.
int tz_at(int64_t t, int *bias, char *name, size_t size);
