/*
 * Decodes the little-endian mesh format into vectors and refuses input the geometry code could not
 * use. parseMesh checks the counts and the total size before it touches a record, then decodes
 * vertices ahead of polygons so that each polygon's corners can be checked as it is read. A
 * refusal returns a new result, so a partly decoded mesh does not reach the caller.
 */
#include "tools/prmconv/mesh.h"

#include <cmath>
#include <cstring>

namespace krv::prmconv {
namespace {

// The casts restore the sign: bytes FF FF become -1.
int16_t int16At(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }

float floatAt(const uint8_t* p) {
  // Each byte is widened first, because shifting a promoted int left by 24 could run into its sign
  // bit.
  uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

MeshReadResult refuse(std::string why) {
  MeshReadResult r;
  r.error = std::move(why);
  return r;
}

}  // namespace

size_t meshBytesNeeded(const uint8_t* header) {
  int polygons = int16At(header + kMeshPolygonCountOffset);
  int vertices = int16At(header + kMeshVertexCountOffset);
  if (polygons < 0 || vertices < 0) return 0;
  // One polygon and three vertices need 4 + 60 + 72 = 136 bytes. Counts stop at 32767, so the sum
  // stays below 3 MB.
  return kMeshHeaderSize + size_t(polygons) * kPolygonRecordSize + size_t(vertices) * kVertexRecordSize;
}

MeshReadResult parseMesh(const uint8_t* data, size_t size) {
  if (size < kMeshHeaderSize)
    return refuse("truncated: " + std::to_string(size) + " bytes, shorter than the 4-byte header");
  int polygons = int16At(data + kMeshPolygonCountOffset);
  int vertices = int16At(data + kMeshVertexCountOffset);
  // Must come before the size check: meshBytesNeeded returns 0 for a negative count, which any
  // size would satisfy.
  if (polygons < 0) return refuse("negative polygon count " + std::to_string(polygons));
  if (vertices < 0) return refuse("negative vertex count " + std::to_string(vertices));
  size_t needed = meshBytesNeeded(data);
  if (size < needed)
    return refuse("truncated: " + std::to_string(size) + " bytes, but " + std::to_string(polygons) + " polygons and " +
                  std::to_string(vertices) + " vertices need " + std::to_string(needed));

  MeshReadResult r;
  r.mesh.vertices.resize(size_t(vertices));
  const uint8_t* vertexBase = data + kMeshHeaderSize + size_t(polygons) * kPolygonRecordSize;
  for (int i = 0; i < vertices; ++i) {
    const uint8_t* v = vertexBase + size_t(i) * kVertexRecordSize + kVertexXyzOffset;
    r.mesh.vertices[size_t(i)] = {floatAt(v), floatAt(v + 4), floatAt(v + 8)};
  }
  r.mesh.polygons.resize(size_t(polygons));
  for (int p = 0; p < polygons; ++p) {
    const uint8_t* rec = data + kMeshHeaderSize + size_t(p) * kPolygonRecordSize;
    MeshPolygon& poly = r.mesh.polygons[size_t(p)];
    poly.flags = int16At(rec + kPolygonFlagsOffset);
    // The flags are set first because vertexCount reads them below. All four indices are stored,
    // but a triangle's fourth is not checked and may hold any value.
    for (int k = 0; k < 4; ++k) poly.index[k] = int16At(rec + kPolygonIndicesOffset + 2 * size_t(k));
    for (int k = 0; k < poly.vertexCount(); ++k) {
      int index = poly.index[k];
      if (index < 0 || index >= vertices)
        return refuse(vertices == 0 ? "polygon " + std::to_string(p) + " uses vertex " + std::to_string(index) + ", but the mesh has no vertices" :
                      "polygon " + std::to_string(p) + " uses vertex " + std::to_string(index) + ", outside 0.." +
                      std::to_string(vertices - 1));
      // Only vertices that a polygon uses are tested, so an unused one may hold NaN.
      if (!finite(r.mesh.vertices[size_t(index)]))
        return refuse("vertex " + std::to_string(index) + " (used by polygon " + std::to_string(p) +
                      ") has a coordinate that is not a finite number");
    }
  }
  r.ok = true;
  return r;
}

}  // namespace krv::prmconv
