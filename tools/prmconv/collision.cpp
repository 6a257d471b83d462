/*
 * Turns each polygon into a collision record and writes the records as little-endian bytes.
 * fillRecord does the geometry: planeThrough gives the polygon plane, edgePlanes builds the side
 * planes from its normal, and the box comes from the corners. encodeCollisionFile reuses one
 * record and one stack buffer for the whole mesh and hands each filled buffer to the sink;
 * buildCollisionFile uses the same path with a sink that appends to a vector. A plane that cannot
 * be computed stays zero and marks the record degenerate, and the conversion goes on.
 */
#include "tools/prmconv/collision.h"

#include <cmath>
#include <cstring>

namespace krv::prmconv {
namespace {

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

bool finitePlane(const Plane& p) {
  return std::isfinite(p.nx) && std::isfinite(p.ny) && std::isfinite(p.nz) && std::isfinite(p.d);
}

// Shifting an unsigned copy gives the same bytes on any host: -32768 is stored as 00 80 FF FF.
void putInt32(uint8_t* p, int32_t v) {
  uint32_t u = uint32_t(v);
  p[0] = uint8_t(u);
  p[1] = uint8_t(u >> 8);
  p[2] = uint8_t(u >> 16);
  p[3] = uint8_t(u >> 24);
}

void putFloat(uint8_t* p, float f) {
  int32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  putInt32(p, bits);
}

void putPlane(uint8_t* p, const Plane& plane) {
  putFloat(p, plane.nx);
  putFloat(p + 4, plane.ny);
  putFloat(p + 8, plane.nz);
  putFloat(p + 12, plane.d);
}

// Edge plane i = plane through (m, a(i+1), a(i)), m = the edge's midpoint 64 units
// behind the polygon. All four slots are computed side by side with exactly the
// operations of planeThrough, so the compiler can run them as one vector; a
// triangle's fourth lane repeats edge 0 and is dropped.
void edgePlanes(const Vec3 (&a)[4], int k, const Plane& n, CollisionRecord& r) {
  float ux[4], uy[4], uz[4], vx[4], vy[4], vz[4], sx[4], sy[4], sz[4];
  for (int i = 0; i < 4; ++i) {
    int from = i < k ? i : 0;
    // The last edge wraps to corner 0: with k = 3, i = 2 gives from = 2 and to = 0.
    int to = from + 1 == k ? 0 : from + 1;
    // For the edge (0,0,0)-(1,0,0) and normal (0,0,-1), m is (0.5, 0, 64).
    float mx = (a[from].x + a[to].x) * 0.5f - kEdgePlaneDepth * n.nx;
    float my = (a[from].y + a[to].y) * 0.5f - kEdgePlaneDepth * n.ny;
    float mz = (a[from].z + a[to].z) * 0.5f - kEdgePlaneDepth * n.nz;
    ux[i] = a[to].x - mx, uy[i] = a[to].y - my, uz[i] = a[to].z - mz;
    vx[i] = a[from].x - mx, vy[i] = a[from].y - my, vz[i] = a[from].z - mz;
    // Summed in planeThrough's argument order (m, to, from); float addition in another order could
    // change the last bits.
    sx[i] = mx + a[to].x + a[from].x, sy[i] = my + a[to].y + a[from].y, sz[i] = mz + a[to].z + a[from].z;
  }
  float nx[4], ny[4], nz[4], len[4], d[4];
  for (int i = 0; i < 4; ++i) {
    nx[i] = vy[i] * uz[i] - vz[i] * uy[i];
    ny[i] = vz[i] * ux[i] - vx[i] * uz[i];
    nz[i] = vx[i] * uy[i] - vy[i] * ux[i];
    len[i] = std::sqrt(nx[i] * nx[i] + ny[i] * ny[i] + nz[i] * nz[i]);
    // A zero-length edge gives an infinite scale and then NaN components; the last loop filters
    // them out.
    float scale = 1.0f / len[i];
    nx[i] = nx[i] * scale;
    ny[i] = ny[i] * scale;
    nz[i] = nz[i] * scale;
    d[i] = (nx[i] * sx[i] + ny[i] * sy[i] + nz[i] * sz[i]) * -0.33333334f;
  }
  for (int i = 0; i < k; ++i) {
    Plane p{nx[i], ny[i], nz[i], d[i]};
    // A failed edge keeps the zero plane fillRecord put there. The flag is set but not cleared
    // here, so a later good edge cannot hide an earlier failure.
    if (len[i] > 0.0f && std::isfinite(len[i]) && finitePlane(p))
      r.edges[i] = p;
    else
      r.degenerate = true;
  }
}

}  // namespace

std::optional<Plane> planeThrough(Vec3 p0, Vec3 p1, Vec3 p2) {
  Vec3 u = sub(p1, p0);
  Vec3 v = sub(p2, p0);
  // The order v x u fixes the direction: (0,0,0), (1,0,0), (0,1,0) give (0,0,-1).
  Vec3 n{v.y * u.z - v.z * u.y, v.z * u.x - v.x * u.z, v.x * u.y - v.y * u.x};
  float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  // Written as a negation so that a NaN length is refused too.
  if (!(length > 0.0f) || !std::isfinite(length)) return std::nullopt;
  float scale = 1.0f / length;
  Plane plane;
  plane.nx = n.x * scale;
  plane.ny = n.y * scale;
  plane.nz = n.z * scale;
  float sx = p0.x + p1.x + p2.x;
  float sy = p0.y + p1.y + p2.y;
  float sz = p0.z + p1.z + p2.z;
  // Averages -(n . p) over the three points: at z = 2 with normal (0,0,-1), -6 * -0.33333334 gives
  // 2.
  plane.d = (plane.nx * sx + plane.ny * sy + plane.nz * sz) * -0.33333334f;
  if (!finitePlane(plane)) return std::nullopt;
  return plane;
}

namespace {

// Sets every field of `r` (it is reused across polygons).
void fillRecord(const MeshPolygon& polygon, const std::vector<Vec3>& vertices, CollisionRecord& r) {
  r.flags = polygon.flags;  // sign-extended
  int k = polygon.vertexCount();
  Vec3 a[4];
  for (int i = 0; i < k; ++i) a[i] = vertices[size_t(polygon.index[i])];

  // A quad's plane comes from its first three corners too; the fourth affects just its two edge
  // planes and the box.
  auto plane = planeThrough(a[0], a[1], a[2]);
  r.plane = plane ? *plane : Plane{};
  r.degenerate = !plane;
  // edgePlanes writes only the slots that succeed, so without this a triangle after a quad would
  // keep the quad's slot 3.
  for (auto& e : r.edges) e = Plane{};
  const Plane& n = r.plane;

  // Without a polygon plane the edge planes have no direction: they stay zero.
  if (plane) edgePlanes(a, k, n, r);

  float* box = r.box;
  box[0] = box[1] = a[0].x;
  box[2] = box[3] = a[0].y;
  box[4] = box[5] = a[0].z;
  for (int i = 1; i < k; ++i) {
    if (a[i].x < box[0]) box[0] = a[i].x;
    if (a[i].x > box[1]) box[1] = a[i].x;
    if (a[i].y < box[2]) box[2] = a[i].y;
    if (a[i].y > box[3]) box[3] = a[i].y;
    if (a[i].z < box[4]) box[4] = a[i].z;
    if (a[i].z > box[5]) box[5] = a[i].z;
  }
}

}  // namespace

CollisionRecord collisionRecord(const MeshPolygon& polygon, const std::vector<Vec3>& vertices) {
  CollisionRecord r;
  fillRecord(polygon, vertices, r);
  return r;
}

bool encodeCollisionFile(const Mesh& mesh, const CollisionSink& sink, std::vector<int>* degenerate) {
  // Whole records per chunk; the count header goes first.
  constexpr size_t kRecordsPerChunk = (kCollisionChunkSize - kCollisionHeaderSize) / kRecordSize;
  // (65536 - 2) / 112 gives 585 records, so the buffer is 65522 bytes.
  uint8_t chunk[kCollisionHeaderSize + kRecordsPerChunk * kRecordSize];
  size_t count = mesh.polygons.size();
  chunk[0] = uint8_t(count);
  chunk[1] = uint8_t(count >> 8);
  size_t used = kCollisionHeaderSize;
  CollisionRecord r;
  for (size_t i = 0; i < count; ++i) {
    // Flushing before a record is added, not after, leaves something for the final sink call: an
    // empty mesh still sends its 2-byte header.
    if (used + kRecordSize > sizeof chunk) {
      if (!sink(chunk, used)) return false;
      used = 0;
    }
    fillRecord(mesh.polygons[i], mesh.vertices, r);
    if (r.degenerate && degenerate) degenerate->push_back(int(i));
    uint8_t* p = chunk + used;
    putInt32(p + kRecordFlagsOffset, r.flags);
    putInt32(p + kRecordZeroOffset, 0);
    putPlane(p + kRecordPlaneOffset, r.plane);
    for (int e = 0; e < 4; ++e) putPlane(p + kRecordEdgesOffset + 16 * size_t(e), r.edges[e]);
    for (int b = 0; b < 6; ++b) putFloat(p + kRecordBoxOffset + 4 * size_t(b), r.box[b]);
    used += kRecordSize;
  }
  return sink(chunk, used);
}

CollisionFile buildCollisionFile(const Mesh& mesh) {
  CollisionFile out;
  out.bytes.reserve(kCollisionHeaderSize + mesh.polygons.size() * kRecordSize);
  encodeCollisionFile(
      mesh,
      [&](const uint8_t* bytes, size_t size) {
        out.bytes.insert(out.bytes.end(), bytes, bytes + size);
        return true;
      },
      &out.degeneratePolygons);
  return out;
}

}  // namespace krv::prmconv
