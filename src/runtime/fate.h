// runtime/fate.h: what becomes of a ray after an instance's own trace code.
#ifndef ONDRIX_RUNTIME_FATE_H
#define ONDRIX_RUNTIME_FATE_H

namespace ondrix {

enum class Fate {
  pass,    // the ray goes on (possibly scattered, moved or restored)
  absorb,  // the instance absorbed the ray: it ends here
  removed  // a move failed (negative time, no crossing, NaN): counted in zqAbsorbProp, ends
};

}  // namespace ondrix

#endif
