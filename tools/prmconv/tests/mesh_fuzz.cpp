// Random bytes as a mesh file: the reader must refuse or accept without reading out of
// bounds, and an accepted mesh must convert into a file of the announced size with no
// NaN anywhere.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tools/prmconv/collision.h"
#include "tools/prmconv/mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace krv::prmconv;
  MeshReadResult r = parseMesh(data, size);
  if (!r.ok) {
    if (r.error.empty()) std::abort();
    return 0;
  }
  CollisionFile file = buildCollisionFile(r.mesh);
  if (file.bytes.size() != kCollisionHeaderSize + r.mesh.polygons.size() * kRecordSize) std::abort();
  for (size_t i = kCollisionHeaderSize + kRecordPlaneOffset; i + 4 <= file.bytes.size(); i += 4) {
    size_t inRecord = (i - kCollisionHeaderSize) % kRecordSize;
    if (inRecord < kRecordPlaneOffset) continue;  // the two integers
    float f;
    std::memcpy(&f, file.bytes.data() + i, 4);
    if (std::isnan(f)) std::abort();
  }
  return 0;
}
