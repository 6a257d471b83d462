// The shipped tuning files: each starts the washout model, and the standard drive
// (acceleration steps, a turn, a bump) keeps its platform inside the travel, counting
// the extra tilt a three-crank driver makes of x, y and yaw.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/test_files.h"
#include "common/testing/test_world.h"

namespace {

struct Platform {
  const char* file;
  bool threeCrank;
  double travel[6];  // x, y, z, roll, pitch, yaw
};

// The travel tables of the motion driver.
const Platform kPlatforms[] = {
    {"krvmo.in", false, {0.028194, 0.026162, 0.039116, 0.19146261894379055, 0.1752310569002422, 0.11711159280882721}},
    {"krvmo4.in", true, {0, 0, 0.0254, 0.11013027580084943, 0.09529497715889666, 0}},
    {"krvmo5.in", true, {0, 0, 0.0381, 0.20490165418414777, 0.17732545200263555, 0}},
};

std::vector<std::map<std::string, double>> readResponse(const std::string& path) {
  std::vector<std::map<std::string, double>> rows;
  std::ifstream in(path);
  std::vector<std::string> header;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, ',');) cells.push_back(c);
    if (header.empty()) {
      header = cells;
      continue;
    }
    std::map<std::string, double> row;
    for (size_t i = 0; i < cells.size() && i < header.size(); ++i) row[header[i]] = std::stod(cells[i]);
    rows.push_back(row);
  }
  return rows;
}

TEST(TuningFiles, EveryPlatformKindStaysInsideItsTravelOnTheStandardDrive) {
  krv::testkit::TestWorld world;
  const std::string scenario = world.path("drive.csv");
  ASSERT_EQ(krv::testkit::runProgram(KRV_WASHOUT_TOOL, {"--write-scenario", scenario}, world.dir()).status, 0);
  for (const Platform& p : kPlatforms) {
    const std::string out = world.path(std::string("out-") + p.file);
    krv::testkit::ProgramRun r = krv::testkit::runProgram(
        KRV_WASHOUT_TOOL, {std::string(KRV_DEMO_DIR) + "/" + p.file, scenario, out}, world.dir());
    ASSERT_EQ(r.status, 0) << p.file << ": " << r.err << r.out;
    auto rows = readResponse(out + "/response.csv");
    ASSERT_GT(rows.size(), 1000u) << p.file;
    double peak[6] = {};
    const char* names[6] = {"x", "y", "z", "roll", "pitch", "yaw"};
    for (auto& row : rows) {
      double v[6];
      for (int i = 0; i < 6; ++i) v[i] = row[names[i]];
      if (p.threeCrank) {  // what the driver makes of the pose
        v[4] -= std::atan(3.3333333333333335 * v[0]);
        v[3] += std::atan(3.3333333333333335 * v[1]) + 0.4 * v[5];
        v[0] = v[1] = v[5] = 0;
      }
      for (int i = 0; i < 6; ++i) peak[i] = std::max(peak[i], std::fabs(v[i]));
    }
    for (int i = 0; i < 6; ++i) EXPECT_LE(peak[i], p.travel[i]) << p.file << " " << names[i];
    EXPECT_GT(peak[4], p.travel[4] * 0.5) << p.file << ": the drive should use the pitch travel";
  }
}

}  // namespace
