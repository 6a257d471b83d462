#include "tools/prmconv/collision.h"

#include <cmath>
#include <cstring>

namespace krv::prmconv {
namespace {

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

bool finitePlane(const Plane& p) {
  return std::isfinite(p.nx) && std::isfinite(p.ny) && std::isfinite(p.nz) && std::isfinite(p.d);
}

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

}  // namespace

std::optional<Plane> planeThrough(Vec3 p0, Vec3 p1, Vec3 p2) {
  Vec3 u = sub(p1, p0);
  Vec3 v = sub(p2, p0);
  Vec3 n{v.y * u.z - v.z * u.y, v.z * u.x - v.x * u.z, v.x * u.y - v.y * u.x};
  float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  if (!(length > 0.0f) || !std::isfinite(length)) return std::nullopt;
  float scale = 1.0f / length;
  Plane plane;
  plane.nx = n.x * scale;
  plane.ny = n.y * scale;
  plane.nz = n.z * scale;
  float sx = p0.x + p1.x + p2.x;
  float sy = p0.y + p1.y + p2.y;
  float sz = p0.z + p1.z + p2.z;
  plane.d = (plane.nx * sx + plane.ny * sy + plane.nz * sz) * -0.33333334f;
  if (!finitePlane(plane)) return std::nullopt;
  return plane;
}

CollisionRecord collisionRecord(const MeshPolygon& polygon, const std::vector<Vec3>& vertices) {
  CollisionRecord r;
  r.flags = polygon.flags;  // sign-extended
  int k = polygon.vertexCount();
  Vec3 a[4];
  for (int i = 0; i < k; ++i) a[i] = vertices[size_t(polygon.index[i])];

  auto plane = planeThrough(a[0], a[1], a[2]);
  if (plane) r.plane = *plane;
  r.degenerate = !plane;
  const Plane& n = r.plane;

  // Without a polygon plane the edge planes have no direction: they stay zero.
  for (int i = 0; i < k && plane; ++i) {
    Vec3 from = a[i];
    Vec3 to = a[(i + 1) % k];
    Vec3 m{(from.x + to.x) * 0.5f - kEdgePlaneDepth * n.nx, (from.y + to.y) * 0.5f - kEdgePlaneDepth * n.ny,
           (from.z + to.z) * 0.5f - kEdgePlaneDepth * n.nz};
    auto edge = planeThrough(m, to, from);
    if (edge)
      r.edges[i] = *edge;
    else
      r.degenerate = true;
  }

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
  return r;
}

CollisionFile buildCollisionFile(const Mesh& mesh) {
  CollisionFile out;
  size_t count = mesh.polygons.size();
  out.bytes.assign(kCollisionHeaderSize + count * kRecordSize, 0);
  uint8_t* p = out.bytes.data();
  p[0] = uint8_t(count);
  p[1] = uint8_t(count >> 8);
  p += kCollisionHeaderSize;
  for (size_t i = 0; i < count; ++i, p += kRecordSize) {
    CollisionRecord r = collisionRecord(mesh.polygons[i], mesh.vertices);
    if (r.degenerate) out.degeneratePolygons.push_back(int(i));
    putInt32(p + kRecordFlagsOffset, r.flags);
    putInt32(p + kRecordZeroOffset, 0);
    putPlane(p + kRecordPlaneOffset, r.plane);
    for (int e = 0; e < 4; ++e) putPlane(p + kRecordEdgesOffset + 16 * size_t(e), r.edges[e]);
    for (int b = 0; b < 6; ++b) putFloat(p + kRecordBoxOffset + 4 * size_t(b), r.box[b]);
  }
  return out;
}

}  // namespace krv::prmconv
