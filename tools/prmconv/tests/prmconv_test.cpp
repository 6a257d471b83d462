/*
 * Tests the mesh converter at two levels. In-process tests build mesh bytes with MeshBuilder, pass
 * them through parseMesh, and check the planes, boxes and encoded bytes that come out, the refusal
 * reasons and the output names. Tests on the PrmconvProgram fixture put such bytes in a temporary
 * world's folder, run the real binary there and check its exit status, both output streams and the
 * files left behind. Encoded results are read back with little-endian helpers at the layout's
 * fixed offsets.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/testing/test_files.h"
#include "common/testing/test_world.h"
#include "tools/prmconv/collision.h"
#include "tools/prmconv/convert.h"
#include "tools/prmconv/mesh.h"

using namespace krv::prmconv;
namespace fs = std::filesystem;

namespace {

// Builds ".prm" bytes.
class MeshBuilder {
 public:
  // The adders return the builder itself so calls can be chained. A vertex's index is its place in
  // the order of these calls.
  MeshBuilder& vertex(float x, float y, float z) {
    vertices_.push_back({x, y, z});
    return *this;
  }
  MeshBuilder& triangle(int a, int b, int c, int16_t extraFlags = 0) {
    // Bit 0 of the flags decides between three and four corners, so it is cleared here and set in
    // quad(), whatever extraFlags holds. The fourth index is written as 0. Indices are not
    // checked, which lets the refusal tests build polygons that point outside the vertices.
    polygons_.push_back({int16_t(extraFlags & ~kQuadFlag), {int16_t(a), int16_t(b), int16_t(c), 0}});
    return *this;
  }
  MeshBuilder& quad(int a, int b, int c, int d, int16_t extraFlags = 0) {
    polygons_.push_back({int16_t(extraFlags | kQuadFlag), {int16_t(a), int16_t(b), int16_t(c), int16_t(d)}});
    return *this;
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b;
    // Both counts come from what was added, so a test that needs a false count must patch the
    // header bytes afterwards. The format holds them as int16, so more than 32767 entries would
    // wrap to a negative count.
    put16(b, int16_t(polygons_.size()));
    put16(b, int16_t(vertices_.size()));
    for (const auto& p : polygons_) {
      size_t start = b.size();
      put16(b, p.flags);
      put16(b, 0x5555);  // not used by the tool
      for (int16_t i : p.index) put16(b, i);
      // Only 12 bytes of the 60-byte record are written above: flags, the filler word and four
      // indices. The rest is filled with 0xAA rather than zeros, so a reader that took a value
      // from the wrong offset would not get a harmless 0.
      b.resize(start + kPolygonRecordSize, 0xAA);
    }
    for (const auto& v : vertices_) {
      size_t start = b.size();
      for (float f : {v.x, v.y, v.z}) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        // Bytes go out lowest first by shifting, so the file is little-endian whatever the byte
        // order of the machine running the test.
        for (int k = 0; k < 4; ++k) b.push_back(uint8_t(u >> (8 * k)));
      }
      // The coordinates take 12 of the 24 bytes; the other 12 are filler.
      b.resize(start + kVertexRecordSize, 0xAA);
    }
    return b;
  }

 private:
  static void put16(std::vector<uint8_t>& b, int16_t v) {
    b.push_back(uint8_t(uint16_t(v)));
    b.push_back(uint8_t(uint16_t(v) >> 8));
  }
  std::vector<Vec3> vertices_;
  std::vector<MeshPolygon> polygons_;
};

// The chain ends in a reference to the temporary builder; returning by value copies it before that
// temporary dies. The mesh takes 4 + 60 + 3 * 24 = 136 bytes, the size the truncation messages
// below quote.
MeshBuilder exampleTriangle() { return MeshBuilder().vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).triangle(0, 1, 2); }

// Records start at offset 2, after the int16 count, so their floats are not necessarily aligned.
// Putting the value together from bytes and copying it avoids an unaligned read.
float floatAt(const std::vector<uint8_t>& b, size_t offset) {
  uint32_t u = uint32_t(b[offset]) | uint32_t(b[offset + 1]) << 8 | uint32_t(b[offset + 2]) << 16 |
               uint32_t(b[offset + 3]) << 24;
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

int32_t int32At(const std::vector<uint8_t>& b, size_t offset) {
  return int32_t(uint32_t(b[offset]) | uint32_t(b[offset + 1]) << 8 | uint32_t(b[offset + 2]) << 16 |
                 uint32_t(b[offset + 3]) << 24);
}

// Signed distance of q from the plane when the normal has unit length: negative is the inner side
// of an edge plane, positive is beyond the edge.
float side(const Plane& p, Vec3 q) { return p.nx * q.x + p.ny * q.y + p.nz * q.z + p.d; }

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // test starts the program that reads the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> readFile(const std::string& path) {
  // A file that cannot be opened reads as an empty vector, so a missing output shows up as a size
  // or content mismatch.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using krv::testkit::ProgramRun;

// Runs the real prmconv binary in the world's folder with the given arguments.
ProgramRun runPrmconv(const krv::testkit::TestWorld& world, const std::vector<std::string>& args) {
  return krv::testkit::runProgram(krv::testkit::buildBinDir() + "/prmconv", args, world.dir(), world.dir());
}

// Files in the world's folder other than the captured output.
std::vector<std::string> filesIn(const krv::testkit::TestWorld& world) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(world.dir())) {
    std::string n = e.path().filename().string();
    // The rfind call is a prefix test, so names that merely begin with settings.db are left out
    // too. Folders are listed like files, which the uncreatable output test relies on.
    if (n != "stdin.txt" && n != "stdout.txt" && n != "stderr.txt" && n != "settings.db" && n.rfind("settings.db", 0) != 0 && n != "root")
      names.push_back(n);
  }
  // Directory iteration has no defined order; sorting lets the tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(PrmconvGeometry, ExampleTriangleGivesEveryPlaneAndBoxOfTheReference) {
  // Both temporary vectors live until the end of the full expression, so the pointer stays valid
  // during the call, and both builds give the same bytes.
  auto parsed = parseMesh(exampleTriangle().bytes().data(), exampleTriangle().bytes().size());
  ASSERT_TRUE(parsed.ok) << parsed.error;
  CollisionRecord r = collisionRecord(parsed.mesh.polygons[0], parsed.mesh.vertices);
  EXPECT_FALSE(r.degenerate);
  // Worked from (p2-p0) x (p1-p0): (0,1,0) x (1,0,0) = (0,0,-1), so corners that run
  // counter-clockwise seen from +z get a normal pointing to -z. Exact comparison works because a
  // negative zero equals 0.0f.
  EXPECT_EQ(r.plane.nx, 0.0f);
  EXPECT_EQ(r.plane.ny, 0.0f);
  EXPECT_EQ(r.plane.nz, -1.0f);
  EXPECT_EQ(r.plane.d, 0.0f);

  const Plane expected[3] = {{0, -1, 0, 0}, {0.7071068f, 0.7071068f, 0, -0.7071068f}, {-1, 0, 0, 0}};
  // For the slanted edge: 0.7071 * 1/3 + 0.7071 * 1/3 - 0.7071 = -0.2357. All three are negative
  // because the centroid is inside every edge.
  const float centroidSide[3] = {-1.0f / 3, -0.2357f, -1.0f / 3};
  Vec3 centroid{1.0f / 3, 1.0f / 3, 0};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(r.edges[i].nx, expected[i].nx, 1e-7);
    EXPECT_NEAR(r.edges[i].ny, expected[i].ny, 1e-7);
    EXPECT_NEAR(r.edges[i].nz, expected[i].nz, 1e-7);
    EXPECT_NEAR(r.edges[i].d, expected[i].d, 1e-7);
    EXPECT_NEAR(side(r.edges[i], centroid), centroidSide[i], 1e-4);
  }
  const float box[6] = {0, 1, 0, 1, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r.box[i], box[i]) << i;
}

TEST(PrmconvGeometry, ExampleTriangleFileHasCountAndOne112ByteRecordWithZeroFourthSlot) {
  auto parsed = parseMesh(exampleTriangle().bytes().data(), exampleTriangle().bytes().size());
  ASSERT_TRUE(parsed.ok);
  auto file = buildCollisionFile(parsed.mesh).bytes;
  ASSERT_EQ(file.size(), 2u + 112u);
  EXPECT_EQ(file[0], 1);
  EXPECT_EQ(file[1], 0);
  const size_t rec = 2;
  EXPECT_EQ(int32At(file, rec + 0), 0);  // flags
  EXPECT_EQ(int32At(file, rec + 4), 0);
  EXPECT_EQ(floatAt(file, rec + 16), -1.0f);  // polygon normal z
  EXPECT_NEAR(floatAt(file, rec + 24 + 16 + 0), 0.7071068f, 1e-7);  // edge plane 1 x
  EXPECT_NEAR(floatAt(file, rec + 24 + 16 + 12), -0.7071068f, 1e-7);
  EXPECT_EQ(floatAt(file, rec + 24 + 32 + 0), -1.0f);  // edge plane 2 x
  // Slot 3 spans record offsets 72 to 87, just before the box at 88; a triangle has no fourth
  // edge, so its 16 bytes must be zero.
  for (size_t o = rec + 24 + 48; o < rec + 88; ++o) EXPECT_EQ(file[o], 0) << "fourth edge slot byte " << o;
  const float box[6] = {0, 1, 0, 1, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(floatAt(file, rec + 88 + 4 * size_t(i)), box[i]) << i;
}

TEST(PrmconvGeometry, QuadrilateralGetsFourEdgePlanesThatHoldItsInteriorInside) {
  // Unit square in the z = 2 plane, corners in order.
  auto mesh = MeshBuilder().vertex(0, 0, 2).vertex(2, 0, 2).vertex(2, 2, 2).vertex(0, 2, 2).quad(0, 1, 2, 3, 0x40);
  auto bytes = mesh.bytes();
  auto parsed = parseMesh(bytes.data(), bytes.size());
  ASSERT_TRUE(parsed.ok);
  CollisionRecord r = collisionRecord(parsed.mesh.polygons[0], parsed.mesh.vertices);
  EXPECT_EQ(r.flags, 0x41);
  EXPECT_EQ(r.plane.nz, -1.0f);
  // The normal is (0,0,-1) and the first three corners' z values add up to 6, so d = -6 *
  // -0.33333334 = 2, and the plane -z + 2 = 0 holds z = 2.
  EXPECT_EQ(r.plane.d, 2.0f);
  const Plane expected[4] = {{0, -1, 0, 0}, {1, 0, 0, -2}, {0, 1, 0, -2}, {-1, 0, 0, 0}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(r.edges[i].nx, expected[i].nx, 1e-6);
    EXPECT_NEAR(r.edges[i].ny, expected[i].ny, 1e-6);
    EXPECT_NEAR(r.edges[i].nz, expected[i].nz, 1e-6);
    EXPECT_NEAR(r.edges[i].d, expected[i].d, 1e-5);
    EXPECT_LT(side(r.edges[i], {1, 1, 5}), 0.0f);  // over the polygon
    // The centre (1,1) is 1 away from each edge, so 3 steps along an outward normal land 2 beyond
    // it: for edge 1, x = 4 and 4 - 2 = 2. This catches a normal that points inward.
    Vec3 beyondEdge{1 + 3 * expected[i].nx, 1 + 3 * expected[i].ny, 2};
    EXPECT_GT(side(r.edges[i], beyondEdge), 0.0f);
  }
  const float box[6] = {0, 2, 0, 2, 2, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r.box[i], box[i]) << i;
}

TEST(PrmconvGeometry, NegativeFlagsAreSignExtended) {
  auto bytes = MeshBuilder().vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).triangle(0, 1, 2, int16_t(0x8000)).bytes();
  auto parsed = parseMesh(bytes.data(), bytes.size());
  ASSERT_TRUE(parsed.ok);
  auto file = buildCollisionFile(parsed.mesh).bytes;
  EXPECT_EQ(int32At(file, 2), int32_t(int16_t(0x8000)));
}

TEST(PrmconvGeometry, DegeneratePolygonIsWrittenWithZeroPlanesAndNamed) {
  // Polygon 1 has collinear vertices; polygon 2 is a quad whose last two corners coincide.
  auto bytes = MeshBuilder()
                   .vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).vertex(2, 0, 0)
                   .triangle(0, 1, 2).triangle(0, 1, 3).quad(0, 1, 2, 2)
                   .bytes();
  auto parsed = parseMesh(bytes.data(), bytes.size());
  ASSERT_TRUE(parsed.ok);
  auto file = buildCollisionFile(parsed.mesh);
  // The list holds input indices in order. One zero plane is enough to name a polygon, so the quad
  // is listed although its other planes are real.
  EXPECT_EQ(file.degeneratePolygons, (std::vector<int>{1, 2}));
  for (size_t i = 0; i < file.bytes.size() / 4; ++i) {
    if (2 + 4 * i + 4 > file.bytes.size()) break;
    EXPECT_FALSE(std::isnan(floatAt(file.bytes, 2 + 4 * i))) << "no NaN anywhere, word " << i;
  }
  CollisionRecord collinear = collisionRecord(parsed.mesh.polygons[1], parsed.mesh.vertices);
  EXPECT_TRUE(collinear.degenerate);
  // An edge plane takes its third point from the polygon's normal, so without a normal the edge
  // planes are zero as well.
  for (const Plane& p : {collinear.plane, collinear.edges[0], collinear.edges[1], collinear.edges[2]})
    EXPECT_TRUE(p.nx == 0 && p.ny == 0 && p.nz == 0 && p.d == 0);
  EXPECT_EQ(collinear.box[1], 2.0f);  // the box is still the polygon's
  // The quad keeps its real plane; only the zero-length edge (2 -> 2) has a zero plane.
  CollisionRecord quad = collisionRecord(parsed.mesh.polygons[2], parsed.mesh.vertices);
  EXPECT_EQ(quad.plane.nz, -1.0f);
  EXPECT_EQ(quad.edges[2].nx, 0.0f);
  EXPECT_EQ(quad.edges[2].ny, 0.0f);
  EXPECT_EQ(quad.edges[2].d, 0.0f);
  EXPECT_EQ(quad.edges[0].ny, -1.0f);
}

TEST(PrmconvNames, OutputNameReplacesTheExtensionAndNeverEqualsTheInput) {
  const struct {
    const char* input;
    const char* output;
  } cases[] = {
      {"mesh.prm", "mesh.ncp"},
      {"a.b.prm", "a.b.ncp"},
      {"mesh", "mesh.ncp"},
      {"mesh.", "mesh.ncp"},
      {"dir.v2/mesh", "dir.v2/mesh.ncp"},  // a dot in a folder name is not an extension
      {"dir.v2/mesh.prm", "dir.v2/mesh.ncp"},
      {"mesh.ncp", "mesh.ncp.ncp"},  // the rule would overwrite the input
      {"/abs/path/m.PRM", "/abs/path/m.ncp"},
  };
  // Whatever follows the last dot of the file name is replaced without regard to what it is:
  // "m.PRM" becomes "m.ncp", and "a.b.prm" keeps its "a.b".
  for (const auto& c : cases) EXPECT_EQ(collisionFileName(c.input), c.output) << c.input;
}

TEST(PrmconvReader, RefusesBadMeshesWithTheReason) {
  auto good = exampleTriangle().bytes();
  // Changes only the four count bytes and leaves the records as they were, so the file's length no
  // longer has to agree with its header.
  auto withHeader = [&](int16_t p, int16_t v) {
    auto b = good;
    b[0] = uint8_t(uint16_t(p)), b[1] = uint8_t(uint16_t(p) >> 8);
    b[2] = uint8_t(uint16_t(v)), b[3] = uint8_t(uint16_t(v) >> 8);
    return b;
  };
  auto nan = std::nanf("");
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"empty file", {}, "shorter than the 4-byte header"},
      {"header cut", {1, 0, 3}, "shorter than the 4-byte header"},
      {"vertices cut", std::vector<uint8_t>(good.begin(), good.end() - 1), "truncated: 135 bytes, but 1 polygons and 3 vertices need 136"},
      {"polygons cut", std::vector<uint8_t>(good.begin(), good.begin() + 30), "truncated"},
      {"negative polygon count", withHeader(-1, 3), "negative polygon count -1"},
      {"negative vertex count", withHeader(1, -2), "negative vertex count -2"},
      {"index past the vertices", MeshBuilder().vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).triangle(0, 1, 3).bytes(),
       "polygon 0 uses vertex 3, outside 0..2"},
      {"negative index", MeshBuilder().vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).triangle(0, -1, 2).bytes(),
       "polygon 0 uses vertex -1, outside 0..2"},
      {"quad's fourth index", MeshBuilder().vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).quad(0, 1, 2, 7).bytes(),
       "polygon 0 uses vertex 7"},
      {"no vertices", MeshBuilder().triangle(0, 0, 0).bytes(), "the mesh has no vertices"},
      {"NaN coordinate", MeshBuilder().vertex(0, 0, 0).vertex(nan, 0, 0).vertex(0, 1, 0).triangle(0, 1, 2).bytes(),
       "vertex 1 (used by polygon 0) has a coordinate that is not a finite number"},
  };
  for (const auto& c : cases) {
    auto r = parseMesh(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(r.ok) << c.what;
    // The expected reason need only be part of the message, so some cases give just its telling
    // words.
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.what << ": " << r.error;
  }
  // A triangle's unused fourth index and bytes after the vertices are ignored.
  auto trailing = good;
  // Index 3 sits at 4 + 3 * 2 = 10 in the polygon record. Its low byte becomes 0x7f, making it
  // 127, far outside 0..2, yet a triangle never uses it.
  trailing[4 + 10] = 0x7f;  // index 3 of the triangle
  trailing.push_back(0x12);
  EXPECT_TRUE(parseMesh(trailing.data(), trailing.size()).ok);
  // Zero polygons is a valid, empty mesh.
  auto empty = MeshBuilder().bytes();
  EXPECT_TRUE(parseMesh(empty.data(), empty.size()).ok);
}

// googletest builds a new fixture object for each test, so every test gets its own world. The
// exact folder listings depend on that.
class PrmconvProgram : public ::testing::Test {
 protected:
  krv::testkit::TestWorld world;
};

TEST_F(PrmconvProgram, ConvertsMeshBesideItAndSaysCreated) {
  writeFile(world.path("a.b.prm"), exampleTriangle().bytes());
  ProgramRun r = runPrmconv(world, {"a.b.prm"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Created: a.b.ncp\n");
  EXPECT_EQ(r.err, "");
  auto out = readFile(world.path("a.b.ncp"));
  auto parsed = parseMesh(exampleTriangle().bytes().data(), exampleTriangle().bytes().size());
  // The expected bytes come from the same library code, so this checks that the program writes the
  // whole encoding unchanged; the geometry tests check the numbers. The listing below also shows
  // that no temporary file stays behind.
  EXPECT_EQ(out, buildCollisionFile(parsed.mesh).bytes);
  EXPECT_EQ(filesIn(world), (std::vector<std::string>{"a.b.ncp", "a.b.prm"}));
}

TEST_F(PrmconvProgram, NameWithoutDotGetsExtensionAppendedAndInputSurvives) {
  auto mesh = exampleTriangle().bytes();
  writeFile(world.path("mesh"), mesh);
  ProgramRun r = runPrmconv(world, {"mesh"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Created: mesh.ncp\n");
  EXPECT_EQ(readFile(world.path("mesh")), mesh);
  EXPECT_EQ(readFile(world.path("mesh.ncp")).size(), 114u);
}

TEST_F(PrmconvProgram, WithoutArgumentPrintsUsageAndFails) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"a.prm", "b.prm"}}) {
    ProgramRun r = runPrmconv(world, args);
    // A wrong number of file names gives status 1 and usage on standard output, whereas an unknown
    // option gives 2 and writes to standard error.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Usage: prmconv filename.prm\n");
  }
}

TEST_F(PrmconvProgram, AnUnknownOptionIsRefusedAndHelpAndVersionAnswer) {
  ProgramRun bad = runPrmconv(world, {"--frob"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("unknown option '--frob'"), std::string::npos) << bad.err;
  ProgramRun help = runPrmconv(world, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: prmconv filename.prm\n", 0), 0u) << help.out;
  EXPECT_EQ(runPrmconv(world, {"--version"}).status, 0);
  // After "--" a name that looks like an option is a file.
  ProgramRun named = runPrmconv(world, {"--", "-x.prm"});
  EXPECT_EQ(named.status, 1);
  // Reaching "Can't find" proves the name was taken as a file; without "--" it would have been
  // refused as an option.
  EXPECT_EQ(named.out, "Can't find '-x.prm'\n");
  EXPECT_EQ(filesIn(world), std::vector<std::string>{});
}

TEST_F(PrmconvProgram, MissingInputIsNotFound) {
  ProgramRun r = runPrmconv(world, {"nothere.prm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Can't find 'nothere.prm'\n");
  EXPECT_EQ(filesIn(world), std::vector<std::string>{});
}

TEST_F(PrmconvProgram, UncreatableOutputIsReportedAndLeavesNoFile) {
  writeFile(world.path("mesh.prm"), exampleTriangle().bytes());
  fs::create_directory(world.path("mesh.ncp"));  // a folder where the output would go
  ProgramRun r = runPrmconv(world, {"mesh.prm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Can't create 'mesh.ncp'\n");
  EXPECT_EQ(filesIn(world), (std::vector<std::string>{"mesh.ncp", "mesh.prm"}));
}

TEST_F(PrmconvProgram, BadMeshIsRefusedOnStandardErrorWithoutAnyOutputFile) {
  auto good = exampleTriangle().bytes();
  writeFile(world.path("cut.prm"), std::vector<uint8_t>(good.begin(), good.end() - 10));
  // An earlier good output must survive a refused conversion.
  writeFile(world.path("cut.ncp"), {1, 2, 3});
  ProgramRun r = runPrmconv(world, {"cut.prm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "prmconv: 'cut.prm' is not a valid mesh: truncated: 126 bytes, but 1 polygons and 3 vertices need 136\n");
  EXPECT_EQ(readFile(world.path("cut.ncp")), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(filesIn(world), (std::vector<std::string>{"cut.ncp", "cut.prm"}));
}

TEST_F(PrmconvProgram, DegeneratePolygonIsWarnedOnStandardErrorButConverted) {
  writeFile(world.path("flat.prm"), MeshBuilder().vertex(0, 0, 0).vertex(1, 0, 0).vertex(2, 0, 0).triangle(0, 1, 2).bytes());
  ProgramRun r = runPrmconv(world, {"flat.prm"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Created: flat.ncp\n");
  EXPECT_NE(r.err.find("polygon 0 is degenerate"), std::string::npos) << r.err;
}

TEST_F(PrmconvProgram, NewOutputGetsTheUsualFileMode) {
  writeFile(world.path("mesh.prm"), exampleTriangle().bytes());
  // The child process inherits this mask, so a file created with 0666 ends up as 0666 & ~022 =
  // 0644; a private 0600 file, as mkstemp makes, would fail the check. The old mask is restored
  // before the first ASSERT, since a failed ASSERT returns at once and would leave it changed for
  // later tests.
  mode_t old = umask(022);
  ProgramRun r = runPrmconv(world, {"mesh.prm"});
  umask(old);
  ASSERT_EQ(r.status, 0);
  struct stat st {};
  ASSERT_EQ(stat(world.path("mesh.ncp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(PrmconvGeometry, EdgePlanesAreBitForBitThePlaneThroughThePointBehindTheMidpoint) {
  uint32_t seed = 7;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    // The fixed seed and wrapping unsigned arithmetic give the same points on every run. The shift
    // leaves 24 bits, so the int is not negative and the result runs from -10000/37 to 9999/37,
    // about -270 to 270.
    return float(int(seed >> 8) % 20000 - 10000) / 37.0f;
  };
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<Vec3> v;
    for (int i = 0; i < 4; ++i) v.push_back({next(), next(), next()});
    // Even trials are triangles and odd ones quads. Four random points rarely share a plane, but
    // the polygon's normal comes from the first three alone, so the fourth corner affects only the
    // edges that touch it.
    MeshPolygon poly{int16_t(trial % 2), {0, 1, 2, 3}};
    CollisionRecord r = collisionRecord(poly, v);
    auto n = planeThrough(v[0], v[1], v[2]);
    ASSERT_TRUE(n);
    int k = poly.vertexCount();
    for (int i = 0; i < k; ++i) {
      // The modulo closes the outline: a triangle's edge 2 runs from corner 2 back to corner 0.
      Vec3 a = v[size_t(i)], b = v[size_t((i + 1) % k)];
      Vec3 m{(a.x + b.x) * 0.5f - 64.0f * n->nx, (a.y + b.y) * 0.5f - 64.0f * n->ny, (a.z + b.z) * 0.5f - 64.0f * n->nz};
      // The order m, b, a makes the normal point outward; swapping a and b would flip it. For a =
      // (0,0,0), b = (1,0,0) and n = (0,0,-1), m is (0.5,0,64) and (a-m) x (b-m) = (0,-64,0),
      // normalised to (0,-1,0).
      auto e = planeThrough(m, b, a);
      ASSERT_TRUE(e);
      // Comparing bytes is stricter than comparing floats: even 0.0 and -0.0 differ. Regrouping
      // the midpoint arithmetic, here or in the converter, can change the last bit and fail this
      // test.
      ASSERT_EQ(std::memcmp(&*e, &r.edges[i], sizeof(Plane)), 0) << "trial " << trial << " edge " << i;
    }
  }
}
