// An environment variable set or cleared for the life of the object, then
// put back as it was (unset again when it was unset). A restored TZ takes
// effect at once.
#pragma once
#include <cstdlib>
#include <ctime>
#include <string>

class Env {
public:
  // Only remembers the variable; the test changes it as it goes.
  explicit Env(const char *name) : name_(name) {
    const char *o = getenv(name);
    had_ = o != nullptr;
    if (had_) old_ = o;
  }
  // Remembers it and sets it to value (null: unsets it).
  Env(const char *name, const char *value) : Env(name) { put(value); }
  ~Env() {
    put(had_ ? old_.c_str() : nullptr);
    if (name_ == "TZ") tzset();
  }
  Env(const Env &) = delete;
  Env &operator=(const Env &) = delete;

private:
  void put(const char *value) {
    if (value)
      setenv(name_.c_str(), value, 1);
    else
      unsetenv(name_.c_str());
  }
  std::string name_, old_;
  bool had_ = false;
};
