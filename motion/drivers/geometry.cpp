/*
 * Builds the Geometry of one platform kind by copying the constant tables, so later code need not
 * know which table a cabinet uses.
 */
#include "motion/drivers/geometry.h"

namespace krv::motion {

Geometry sixCrankGeometry() {
  Geometry g;
  g.mechanism = Mechanism::SixCrank;
  g.actuators = 6;
  g.range = kTravelRanges[0].range;
  for (int i = 0; i < 6; ++i) {
    const SixCrankActuator& a = kSixCrankTable[size_t(i)];
    g.p[size_t(i)] = {a.px, a.py, a.pz};
    g.b[size_t(i)] = {a.bx, a.by, a.bz};
    g.u[size_t(i)] = {a.ux, a.uy};
  }
  g.rod = kSixCrankRod;
  g.crank = kSixCrankCrank;
  return g;
}

Geometry threeCrankGeometry(int kind) {
  // The two tables are ordered differently: kind 4 is entry 1 here but entry 2 of kTravelRanges.
  // Any other kind gets the large platform.
  const ThreeCrankTable& t = kind == 4 ? kThreeCrankTables[1] : kThreeCrankTables[0];
  Geometry g;
  g.mechanism = Mechanism::ThreeCrank;
  g.actuators = 3;
  g.range = kind == 4 ? kTravelRanges[2].range : kTravelRanges[1].range;
  for (int i = 0; i < 3; ++i) {
    g.p[size_t(i)] = {t.xy[size_t(i)][0], t.xy[size_t(i)][1], 0};
    g.b[size_t(i)] = {t.xy[size_t(i)][0], t.xy[size_t(i)][1], t.bz};
  }
  g.rod = t.rod;
  g.crank = t.crank;
  g.radiusK = t.radiusK;
  return g;
}

}  // namespace krv::motion
