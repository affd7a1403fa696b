// Compiled by the tests, never linked: with WRITE_THROUGH_CONFIG defined it writes a setting
// through the installed configuration, which the compiler must refuse (Config() hands out a
// read-only record); without it, the same code reads the setting and must compile.
#include "config/schema/global.h"

int ListenIsSet() {
#ifdef WRITE_THROUGH_CONFIG
  vmq::config::Config()->HTTP.Listen = "x";
  return 0;
#else
  return vmq::config::Config()->HTTP.Listen.empty() ? 0 : 1;
#endif
}
