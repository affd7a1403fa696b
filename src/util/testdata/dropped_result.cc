// Compiled by the tests, never linked: with DROP_RESULT defined it drops a Status, which the
// compiler must refuse; without it, the same code keeps the result and must compile.
#include "util/error.h"

vmq::util::Status MakeDirectory();

int UseIt() {
#ifdef DROP_RESULT
  MakeDirectory();
  return 0;
#else
  return MakeDirectory() ? 0 : 1;
#endif
}
