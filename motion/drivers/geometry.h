// Platform geometry: the travel ranges and the crank tables of the cabinets this driver
// moves. Data only; other platforms need other tables.
#pragma once

#include <array>
#include <cstddef>

namespace krv::motion {

using std::size_t;

inline constexpr int kActuators = 6;
inline constexpr int kDegreesOfFreedom = 6;  // x, y, z, roll, pitch, yaw
inline constexpr double kInchesPerMetre = 39.37007874015748;
// The rounded pi of the crank angle arithmetic, and 2 / that pi.
inline constexpr double kCrankPi = 3.14159265359;
inline constexpr double kCommandPerRadian = 0.6366197723675394;

enum class Mechanism { SixCrank, ThreeCrank };

// Travel range per degree of freedom (m for x, y, z; rad for roll, pitch, yaw).
struct TravelRange {
  const char* platform;
  std::array<double, kDegreesOfFreedom> range;
};

inline constexpr std::array<TravelRange, 3> kTravelRanges{{
    //                     x         y         z         roll                 pitch               yaw
    {"six-crank", {0.028194, 0.026162, 0.039116, 0.19146261894379055, 0.1752310569002422, 0.11711159280882721}},
    {"large three-crank", {0, 0, 0.0381, 0.20490165418414777, 0.17732545200263555, 0}},
    {"small three-crank", {0, 0, 0.0254, 0.11013027580084943, 0.09529497715889666, 0}},
}};

// Six-crank table (inches): attachment point P, crank pivot B, horizontal crank
// reference direction u, actuators 0 to 5.
struct SixCrankActuator {
  double px, py, pz;
  double bx, by, bz;
  double ux, uy;
};

inline constexpr std::array<SixCrankActuator, 6> kSixCrankTable{{
    //  P.x      P.y      P.z  B.x      B.y      B.z     u.x   u.y
    {8.625, -1, 0, 7.8921, -5.5, 4.4284, 1, 0},
    {8.625, 1, 0, 7.8921, 5.5, 4.4284, 1, 0},
    {-3.4465, 7.9695, 0, 0.8171, 9.5848, 4.4284, -0.5, 0.866},
    {-5.1785, 6.9695, 0, -8.7092, 4.0848, 4.4284, -0.5, 0.866},
    {-5.1785, -6.9695, 0, -8.7092, -4.0848, 4.4284, -0.5, -0.866},
    {-3.4465, -7.9695, 0, 0.8171, -9.5848, 4.4284, -0.5, -0.866},
}};
inline constexpr double kSixCrankRod = 6.71066;
inline constexpr double kSixCrankCrank = 1.5;

// Three-crank tables (inches), actuators 0 to 2: P and B share x and y, P.z = 0.
struct ThreeCrankTable {
  int kind;
  std::array<std::array<double, 2>, 3> xy;  // actuator 0, 1, 2 (x, y)
  double bz, rod, crank, radiusK;
};

inline constexpr std::array<ThreeCrankTable, 2> kThreeCrankTables{{
    //  kind  actuator 0     actuator 1         actuator 2         B.z   rod   crank radius k
    {5, {{{8.5, 0}, {-4.25, 7.361}, {-4.25, -7.361}}}, 11.5, 11.5, 1.5, 8.5},
    {4, {{{10.5, 0}, {-5.25, 9.093}, {-5.25, -9.093}}}, 7.5, 7.5, 1.0, 10.5},
}};

// The geometry one platform kind uses, resolved from the tables above.
struct Geometry {
  Mechanism mechanism = Mechanism::SixCrank;
  int actuators = 6;  // 6 or 3
  std::array<double, kDegreesOfFreedom> range{};
  // Per actuator (first `actuators` entries used).
  std::array<std::array<double, 3>, kActuators> p{};
  std::array<std::array<double, 3>, kActuators> b{};
  std::array<std::array<double, 2>, kActuators> u{};  // six-crank only
  double rod = 0, crank = 0, radiusK = 0;
};

Geometry sixCrankGeometry();
// kind 4 (small) or 5 (large).
Geometry threeCrankGeometry(int kind);

}  // namespace krv::motion
