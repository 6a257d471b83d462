// Collision data of a mesh: per polygon its plane, one bounding plane per edge and its
// bounding box, in the ".ncp" file layout. A plane (n, d) holds the points q with
// n.q + d = 0; a point over a convex polygon (inside its prism) gives a negative value
// for every edge plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tools/prmconv/mesh.h"

namespace krv::prmconv {

struct Plane {
  float nx = 0, ny = 0, nz = 0, d = 0;
};

// Output file: int16 polygon count, then one 112-byte record per polygon in input order.
inline constexpr size_t kCollisionHeaderSize = 2;
inline constexpr size_t kRecordSize = 112;
inline constexpr size_t kRecordFlagsOffset = 0;      // int32, sign-extended input flags
inline constexpr size_t kRecordZeroOffset = 4;       // int32 0
inline constexpr size_t kRecordPlaneOffset = 8;      // 4 x float
inline constexpr size_t kRecordEdgesOffset = 24;     // 4 x (4 x float); slot 3 only for quads
inline constexpr size_t kRecordBoxOffset = 88;       // min x, max x, min y, max y, min z, max z

// How far behind each edge's midpoint (along the polygon normal) the third point of
// its edge plane lies.
inline constexpr float kEdgePlaneDepth = 64.0f;

// Plane through three points in single precision: n = (p2-p0) x (p1-p0) normalised,
// d = (n . (p0+p1+p2)) * -0.33333334. nullopt when the points span no plane (a zero or
// overflowing normal), where the formula would give NaN.
std::optional<Plane> planeThrough(Vec3 p0, Vec3 p1, Vec3 p2);

struct CollisionRecord {
  int32_t flags = 0;
  Plane plane;
  Plane edges[4];  // unused slots (slot 3 of a triangle) stay zero
  float box[6] = {0, 0, 0, 0, 0, 0};
  // A plane of the polygon could not be computed and was written as zeros: a zero
  // plane gives 0 (never negative) for every point, so the polygon reports no hit.
  bool degenerate = false;
};

// The record of one polygon; its indices must be valid for `vertices` (parseMesh checks).
CollisionRecord collisionRecord(const MeshPolygon& polygon, const std::vector<Vec3>& vertices);

// Encodes the whole collision file and hands it to `sink` in pieces of at most
// kCollisionChunkSize bytes, in order; stops early and returns false when the sink
// returns false. Polygons written with zero planes are added to `degenerate`.
inline constexpr size_t kCollisionChunkSize = 64 * 1024;
using CollisionSink = std::function<bool(const uint8_t* bytes, size_t size)>;
bool encodeCollisionFile(const Mesh& mesh, const CollisionSink& sink, std::vector<int>* degenerate);

// The same into memory.
struct CollisionFile {
  std::vector<uint8_t> bytes;
  std::vector<int> degeneratePolygons;  // indices of polygons written with zero planes
};
CollisionFile buildCollisionFile(const Mesh& mesh);

}  // namespace krv::prmconv
