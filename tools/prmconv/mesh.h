// Reading of ".prm" polygon mesh files. Binary, little-endian, no padding:
//   offset 0        int16  polygon count P
//   offset 2        int16  vertex count V
//   offset 4        P polygon records of 60 bytes
//   offset 4 + 60P  V vertex records of 24 bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace krv::prmconv {

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

// Record layouts, in file order.
inline constexpr size_t kMeshHeaderSize = 4;
inline constexpr size_t kMeshPolygonCountOffset = 0;
inline constexpr size_t kMeshVertexCountOffset = 2;

inline constexpr size_t kPolygonRecordSize = 60;
inline constexpr size_t kPolygonFlagsOffset = 0;    // int16; bit 0: quadrilateral
inline constexpr size_t kPolygonIndicesOffset = 4;  // 4 x int16 (index 3 only for quads)

inline constexpr size_t kVertexRecordSize = 24;
inline constexpr size_t kVertexXyzOffset = 0;       // 3 x float

inline constexpr int kQuadFlag = 0x1;

struct MeshPolygon {
  int16_t flags = 0;
  int16_t index[4] = {0, 0, 0, 0};
  int vertexCount() const { return flags & kQuadFlag ? 4 : 3; }
};

struct Mesh {
  std::vector<MeshPolygon> polygons;
  std::vector<Vec3> vertices;
};

// Size of the whole file that the counts in a 4-byte header announce; 0 when a count
// is negative. Lets a reader stop after the bytes it needs.
size_t meshBytesNeeded(const uint8_t* header);

// Parses a mesh. Refused (error set, mesh empty): a file shorter than its counts say,
// a negative count, a vertex index outside 0..V-1, a used vertex whose coordinates
// are not finite numbers. Bytes after the vertex records are ignored.
struct MeshReadResult {
  bool ok = false;
  Mesh mesh;
  std::string error;  // why the file was refused
};
MeshReadResult parseMesh(const uint8_t* data, size_t size);

}  // namespace krv::prmconv
