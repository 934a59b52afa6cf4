// Deliveries over the last days, counted per hour from the activity logs:
// each "xfer" line is a file delivered, its size that of its files database
// record (receiver capture or site file).
#pragma once
#include <cstdint>
#include <vector>

enum { DELIVERY_DAYS_MAX = 31 };

struct DeliveryHours {
  std::vector<int64_t> t; // each hour's start, seconds since 1970
  std::vector<int> count; // files delivered in the hour
  std::vector<double> mb; // their megabytes
};

// The hours from days x 24 hours before now's hour to now's hour (local
// time), from the monthly logs those days touch.
DeliveryHours deliveries(int64_t now, int days);
