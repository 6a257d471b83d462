// krvwashout: runs the washout model on a scenario of vehicle inputs and writes the
// platform response as CSV and as a PNG plot, so a person can see what a tuning does.
//
//   krvwashout --write-scenario vehicle.csv
//       writes the standard scenario (acceleration steps, a turn, a bump) at 50 Hz
//   krvwashout TUNING.in vehicle.csv OUTDIR
//       copies the tuning file into OUTDIR (the engine writes its .out and .log there),
//       runs the scenario and writes OUTDIR/response.csv and OUTDIR/response.png
//
// Vehicle CSV: header line, then rows
//   time,roll,pitch,yaw,rollRate,pitchRate,yawRate,accX,accY,accZ
// (seconds, rad, rad/s, m/s/s; lines starting with '#' are comments). Successive
// times must be 0 < dt <= 0.035 s apart.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "motion/washout/washout.h"

namespace fs = std::filesystem;

namespace {

// One scenario row. Time stays double so that runScenario subtracts neighbouring times at full
// precision before narrowing the step; the rest is float because washoutStep takes float arrays.
struct VehicleRow {
  double time;
  float angles[3], rates[3], accel[3];
};

// Six-crank platform travel (x, y, z in m; roll, pitch, yaw in rad), for the plot.
constexpr double kTravel[6] = {0.028194, 0.026162, 0.039116, 0.19146261894379055, 0.1752310569002422,
                               0.11711159280882721};

// With ramp(t, 1, 7, 0.2), t = 1.1 gives 0.5, t = 5 gives 1, t = 7.1 gives 0.5 and t = 7.3 gives
// 0. The fall begins at end, so the pulse lasts until end + rise. The rising edge is tested first,
// so end must not lie before start + rise or the shape jumps. A rise of 0 gives a rectangular
// pulse, as neither division is then reached.
double ramp(double t, double start, double end, double rise) {
  // 0 before start, 1 between start+rise and end, 0 after end+rise; linear edges.
  if (t < start || t > end + rise) return 0.0;
  if (t < start + rise) return (t - start) / rise;
  if (t > end) return 1.0 - (t - end) / rise;
  return 1.0;
}

int writeScenario(const std::string& path) {
  std::ofstream out(path);
  if (!out) {
    std::fprintf(stderr, "krvwashout: cannot write %s\n", path.c_str());
    return 1;
  }
  out << "# Standard scenario at 50 Hz: rest; forward acceleration 3 m/s/s for 6 s; braking\n"
         "# 4 m/s/s for 3 s; a left turn (yaw rate 0.3 rad/s, lateral 3 m/s/s) for 8 s; a bump\n"
         "# (vertical pulse with a pitch kick); rest.\n";
  out << "time,roll,pitch,yaw,rollRate,pitchRate,yawRate,accX,accY,accZ\n";
  const double dt = 0.02;
  double yaw = 0.0;
  // Both ends are included: 2001 rows from 0 to 40 s. Time is computed from the index rather than
  // summed, so rounding does not build up over the run.
  for (int i = 0; i <= 40 * 50; ++i) {
    double t = i * dt;
    // The drive pulse has ended at 7.2 s before braking starts at 9 s, so the two terms never
    // overlap.
    double accX = 3.0 * ramp(t, 1.0, 7.0, 0.2) - 4.0 * ramp(t, 9.0, 12.0, 0.2);
    // One shape drives both yaw rate and lateral acceleration, which keeps their ratio fixed as in
    // a turn at constant speed: 3 / 0.3 = 10 m/s. At t = 14.5 the shape is 0.5, giving 0.15 rad/s
    // and 1.5 m/s/s.
    double turn = ramp(t, 14.0, 22.0, 1.0);
    double yawRate = 0.3 * turn;
    double accY = 3.0 * turn;
    double accZ = 0.0, pitchRate = 0.0;
    // One full sine period in 0.3 s, so the vertical push and its rebound cancel out. The pitch
    // rate has the opposite sign to accZ.
    if (t >= 27.0 && t < 27.3) {
      double phase = (t - 27.0) / 0.3 * 2.0 * M_PI;
      accZ = -6.0 * std::sin(phase);
      pitchRate = 0.4 * std::sin(phase);
    }
    // The yaw column is the running sum of the yaw rate, so angle and rate agree. The turn's area
    // is 0.5 + 7 + 0.5 = 8 s, which ends at about 0.3 * 8 = 2.4 rad.
    yaw += yawRate * dt;
    char line[256];
    std::snprintf(line, sizeof line, "%.3f,0,0,%.6f,0,%.6f,%.6f,%.6f,%.6f,%.6f\n", t, yaw, pitchRate, yawRate, accX,
                  accY, accZ);
    out << line;
  }
  return 0;
}

// Appends to rows and stops at the first bad line, naming file and line in error; rows read before
// it stay in the vector.
bool readScenario(const std::string& path, std::vector<VehicleRow>& rows, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::string line;
  int number = 0;
  bool header = false;
  while (std::getline(in, line)) {
    // Counted before any line is skipped, so error messages give the line number an editor shows.
    ++number;
    if (line.empty() || line[0] == '#' || line == "\r") continue;
    // The first line that is neither blank nor a comment is dropped as the header, whatever it
    // holds.
    if (!header) {
      header = true;
      continue;
    }
    VehicleRow r{};
    double v[10];
    int n = 0;
    std::stringstream s(line);
    std::string field;
    // n reaches 10 only when ten fields in a row parse to finite numbers; an empty field leaves
    // end at its start and breaks off. Text after a number is ignored, which lets the last field
    // carry a '\r', and columns past the tenth are not read.
    while (n < 10 && std::getline(s, field, ',')) {
      char* end = nullptr;
      v[n] = std::strtod(field.c_str(), &end);
      if (end == field.c_str() || !std::isfinite(v[n])) break;
      ++n;
    }
    if (n != 10) {
      error = path + ":" + std::to_string(number) + ": expected 10 numbers";
      return false;
    }
    r.time = v[0];
    for (int k = 0; k < 3; ++k) {
      r.angles[k] = static_cast<float>(v[1 + k]);
      r.rates[k] = static_cast<float>(v[4 + k]);
      r.accel[k] = static_cast<float>(v[7 + k]);
    }
    if (!rows.empty()) {
      double dt = r.time - rows.back().time;
      // The 1e-9 allows for rounding when two decimal times exactly 0.035 s apart are subtracted.
      // Equal or backward times are refused.
      if (!(dt > 0.0 && dt <= krv::motion::kWashoutMaxStep + 1e-9)) {
        error = path + ":" + std::to_string(number) + ": time step must be in (0, 0.035] s";
        return false;
      }
    }
    rows.push_back(r);
  }
  // The first row only supplies a start time, so a single row would give the model no step.
  if (rows.size() < 2) {
    error = path + ": needs a header and at least two rows";
    return false;
  }
  return true;
}

// A file name inside a single-quoted gnuplot string.
bool gnuplotQuote(const std::string& text, std::string& quoted) {
  quoted = "'";
  for (char c : text) {
    // A newline would end the gnuplot command early. The cast matters where char is signed: UTF-8
    // bytes would otherwise be negative and be refused here.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    // Inside single quotes gnuplot reads a doubled quote as one, so it's.csv becomes 'it''s.csv'.
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  quoted += '\'';
  return true;
}

int plot(const std::string& csv, const std::string& png, const std::string& title) {
  std::string qcsv, qpng, qtitle;
  if (!gnuplotQuote(csv, qcsv) || !gnuplotQuote(png, qpng) || !gnuplotQuote(title, qtitle)) {
    std::fprintf(stderr, "krvwashout: file names with control characters cannot be plotted\n");
    return 1;
  }
  std::FILE* gp = popen("gnuplot", "w");
  if (!gp) {
    std::fprintf(stderr, "krvwashout: cannot run gnuplot\n");
    return 1;
  }
  // The column numbers follow the header runScenario writes: 2-4 acceleration, 5-7 rates, 8-10
  // position, 11-13 angles; a change there must be made here too. Metres become mm and radians
  // degrees, for the limits as well, so the x lines lie at +-28.194 mm.
  std::fprintf(gp,
               "set terminal pngcairo size 1200,1000 font 'DejaVu Sans,10'\n"
               "set output %s\n"
               "set datafile separator ','\n"
               "set key outside right\n"
               "set grid\n"
               "set multiplot layout 3,1 title %s\n"
               "set ylabel 'vehicle (m/s/s, rad/s)'\n"
               "plot %s using 1:2 with lines title 'accX', '' using 1:3 with lines title 'accY',"
               " '' using 1:4 with lines title 'accZ', '' using 1:7 with lines title 'yawRate',"
               " '' using 1:6 with lines title 'pitchRate'\n"
               "set ylabel 'platform position (mm)'\n"
               "plot %s using 1:($8*1000) with lines title 'x', '' using 1:($9*1000) with lines title 'y',"
               " '' using 1:($10*1000) with lines title 'z', %f with lines dt 2 lc 'gray' title 'x travel',"
               " %f with lines dt 2 lc 'gray' notitle\n"
               "set ylabel 'platform angle (deg)'\n"
               "set xlabel 'time (s)'\n"
               "plot %s using 1:($11*57.29578) with lines title 'roll',"
               " '' using 1:($12*57.29578) with lines title 'pitch', '' using 1:($13*57.29578) with lines title 'yaw',"
               " %f with lines dt 2 lc 'gray' title 'pitch travel', %f with lines dt 2 lc 'gray' notitle\n"
               "unset multiplot\n",
               qpng.c_str(), qtitle.c_str(), qcsv.c_str(), qcsv.c_str(), kTravel[0] * 1000, -kTravel[0] * 1000,
               qcsv.c_str(), kTravel[4] * 57.29578, -kTravel[4] * 57.29578);
  // Closing the pipe ends gnuplot's input and waits for it to finish the image. popen starts a
  // shell, so a missing gnuplot normally shows up here as a nonzero status, not as a null pipe.
  int status = pclose(gp);
  if (status != 0) {
    std::fprintf(stderr, "krvwashout: gnuplot failed (status %d)\n", status);
    return 1;
  }
  return 0;
}

int runScenario(const std::string& tuningPath, const std::string& scenarioPath, const std::string& outDir) {
  std::vector<VehicleRow> rows;
  std::string error;
  // Read before anything is created, so a bad scenario leaves OUTDIR untouched.
  if (!readScenario(scenarioPath, rows, error)) {
    std::fprintf(stderr, "krvwashout: %s\n", error.c_str());
    return 1;
  }
  std::error_code ec;
  fs::create_directories(outDir, ec);
  fs::path tuning(tuningPath);
  if (tuning.extension() != ".in") {
    std::fprintf(stderr, "krvwashout: the tuning file must end in .in\n");
    return 1;
  }
  // For cab/krvmo4.in and OUTDIR out, run is out/krvmo4, the extensionless path washoutInit
  // expects, and the copy is out/krvmo4.in. Appending ".in" keeps a stem that itself has a dot,
  // such as a.b, whole.
  fs::path run = fs::path(outDir) / tuning.stem();
  fs::path copy = run;
  copy += ".in";
  // A tuning file already in OUTDIR is the same file as its copy, and copy_file would report an
  // error for it. When no copy exists yet, equivalent may set ec, but copy_file then replaces that
  // with its own result.
  if (!fs::equivalent(tuning, copy, ec)) fs::copy_file(tuning, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::fprintf(stderr, "krvwashout: cannot copy %s to %s: %s\n", tuningPath.c_str(), copy.c_str(),
                 ec.message().c_str());
    return 1;
  }
  int code = krv::motion::washoutInit(run.c_str());
  if (code != krv::motion::kWashoutOk) {
    std::fprintf(stderr, "krvwashout: washoutInit failed with %d (see %s.log)\n", code, run.c_str());
    return 1;
  }
  std::string csv = (fs::path(outDir) / "response.csv").string();
  std::FILE* out = std::fopen(csv.c_str(), "w");
  if (!out) {
    std::fprintf(stderr, "krvwashout: cannot write %s\n", csv.c_str());
    return 1;
  }
  std::fprintf(out, "time,accX,accY,accZ,rollRate,pitchRate,yawRate,x,y,z,roll,pitch,yaw\n");
  double peak[6] = {0, 0, 0, 0, 0, 0};
  // Starts at 1 because each step needs the time before it; the first row's inputs never reach the
  // model. Each later row's inputs apply to the interval that ends at its time.
  for (size_t i = 1; i < rows.size(); ++i) {
    const VehicleRow& r = rows[i];
    float pos[3], ori[3];
    float dt = static_cast<float>(r.time - rows[i - 1].time);
    // Keeps the tolerance readScenario grants from reaching washoutStep as a step above its limit,
    // which it answers with kWashoutBadInterval.
    if (dt > krv::motion::kWashoutMaxStep) dt = krv::motion::kWashoutMaxStep;
    code = krv::motion::washoutStep(dt, r.angles, r.rates, r.accel, pos, ori);
    if (code != krv::motion::kWashoutOk) {
      std::fprintf(stderr, "krvwashout: washoutStep failed with %d at t=%f\n", code, r.time);
      std::fclose(out);
      krv::motion::washoutClose();
      return 1;
    }
    std::fprintf(out, "%.3f,%g,%g,%g,%g,%g,%g,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f\n", r.time, r.accel[0], r.accel[1],
                 r.accel[2], r.rates[0], r.rates[1], r.rates[2], pos[0], pos[1], pos[2], ori[0], ori[1], ori[2]);
    // Positions fill slots 0-2 and angles 3-5, the order of kTravel, against which they are
    // compared below.
    for (int k = 0; k < 3; ++k) {
      peak[k] = std::fmax(peak[k], std::fabs(pos[k]));
      peak[3 + k] = std::fmax(peak[3 + k], std::fabs(ori[k]));
    }
  }
  // Closed before plotting because gnuplot opens the CSV by name, and rows still buffered would be
  // missing from the image.
  std::fclose(out);
  krv::motion::washoutClose();

  const char* names[6] = {"x", "y", "z", "roll", "pitch", "yaw"};
  std::printf("peak |value| / six-crank travel:\n");
  // OVER is only a remark in the table: exceeding the travel does not change the exit status.
  for (int k = 0; k < 6; ++k)
    std::printf("  %-5s %9.5f / %9.5f %s\n", names[k], peak[k], kTravel[k], peak[k] > kTravel[k] ? "OVER" : "");
  std::string png = (fs::path(outDir) / "response.png").string();
  if (plot(csv, png, tuning.filename().string() + " on " + fs::path(scenarioPath).filename().string()) != 0) return 1;
  std::printf("wrote %s and %s\n", csv.c_str(), png.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: krvwashout --write-scenario vehicle.csv\n"
      "       krvwashout TUNING.in vehicle.csv OUTDIR\n";
  CLI::App app{"Runs the washout model on a vehicle scenario (CSV) and writes OUTDIR/response.csv and\n"
               "OUTDIR/response.png: platform position and angles against the travel limits.",
               "krvwashout"};
  std::string scenarioOut;
  std::vector<std::string> run;
  app.add_option("--write-scenario", scenarioOut,
                 "write a standard drive (acceleration steps, a turn, a bump) to FILE and end")
      ->type_name("FILE");
  app.add_option("TUNING VEHICLE OUTDIR", run, "tuning file, vehicle scenario and output folder")->expected(3);
  krv::addVersionFlag(app);
  // A status of 0 or more means the run ends here with it; a negative one means carry on.
  if (int status = krv::parseCommandLine(app, argc, argv, kUsage); status >= 0) return status;
  // The two forms exclude each other: giving both, or neither, falls through to the usage error.
  if (!scenarioOut.empty() && run.empty()) return writeScenario(scenarioOut.c_str());
  if (scenarioOut.empty() && run.size() == 3) return runScenario(run[0].c_str(), run[1].c_str(), run[2].c_str());
  std::fprintf(stderr, "krvwashout: give either --write-scenario FILE or TUNING VEHICLE OUTDIR\n%s", kUsage);
  return krv::kExitUsage;
}
