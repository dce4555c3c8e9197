// The reference compositor reads the live unit's plugin override block: one set of overrides per
// process, whichever compositor draws.
#pragma once

#include "gba/ppu/ppu_overrides.h"

namespace gba_ref {
using gba::LayerOverride;
using gba::ObjProjection;
using gba::layer_override_usable;
namespace ObjProjectionFlag = gba::ObjProjectionFlag;
namespace ObjAction = gba::ObjAction;
}  // namespace gba_ref
