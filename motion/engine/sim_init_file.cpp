// The initialisation-file step: storage for unconnected inputs, reading the run's
// ".in" file and writing the ".out" echo of the values in effect.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "motion/engine/sim_tables.h"

namespace krv::motion::detail {

namespace {

// Lines are shorter than this; the rest of a longer line is skipped, never read as
// a line of its own.
constexpr size_t kMaxLine = 1000;

// Gives the model's unconnected inputs their storage, fills it from the run's ".in" text and
// writes the values back as ".out". initFileStep sets the order: allocate, read each line through
// readLine, parseValueLine and applyValue, then echo. A non-null storage pointer marks an input as
// unconnected throughout, so allocation must follow the model's connections and come before the
// reading. The values land in the Engine tables, where initStates later takes the initial states
// and the plot code the flags.
enum class LineResult { Line, End, Error };

LineResult readLine(std::FILE* f, std::string& line) {
  line.clear();
  int c;
  bool any = false;
  // c is an int so that the byte 0xFF stays distinct from EOF.
  while ((c = std::getc(f)) != EOF) {
    any = true;
    if (c == '\n') return LineResult::Line;
    if (line.size() < kMaxLine - 1) line.push_back(static_cast<char>(c));
  }
  if (std::ferror(f)) return LineResult::Error;
  // A last line without a newline still counts as a line; the call after it reports End.
  return any ? LineResult::Line : LineResult::End;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

const char* skipSpace(const char* p) {
  while (*p && isSpace(*p)) ++p;
  return p;
}

// Reads "%s [%d] = %lf" (whitespace in the pattern matches any amount, also none);
// returns the number of fields read. Text after the value is ignored.
struct ValueLine {
  std::string name;
  int index = 0;
  double value = 0.0;
};

// "pos [2] = 1.5" gives 3 fields. The name runs up to the first whitespace, so "pos[2] = 1.5"
// takes "pos[2]" as the name and gives 1. Ignoring the text after the value lets the echo, which
// adds units and a description there, be read back.
int parseValueLine(const char* p, ValueLine& out) {
  p = skipSpace(p);
  const char* start = p;
  while (*p && !isSpace(*p)) ++p;
  if (p == start) return 0;
  out.name.assign(start, p);
  p = skipSpace(p);
  if (*p != '[') return 1;
  ++p;
  char* end = nullptr;
  long long index = std::strtoll(p, &end, 10);
  if (end == p) return 1;
  // An index beyond int range is out of range for every port.
  out.index = index > INT_MAX ? INT_MAX : index < INT_MIN ? INT_MIN : static_cast<int>(index);
  p = end;
  if (*p != ']') return 2;
  p = skipSpace(p + 1);
  if (*p != '=') return 2;
  p = skipSpace(p + 1);
  double value = std::strtod(p, &end);
  if (end == p) return 2;
  out.value = value;
  return 3;
}

// Assigns one value line to the input, state or output it names.
void applyValue(Engine& e, const std::string& component, const ValueLine& v) {
  const char* comp = component.c_str();
  const char* name = v.name.c_str();
  // strtod also accepts "inf" and "nan", which must not reach an input or a state.
  bool finite = std::isfinite(v.value);
  if (InputEntry* in = findInput(e, comp, name)) {
    if (!in->storage) return;  // connected: the line has no effect
    if (v.index >= 0 && v.index < in->size && finite)
      in->storage[v.index] = v.value;
    else
      simLog("Warning invalid number for: %s-%s", comp, name);
    return;
  }
  // The index is part of this search, so a state line with a wrong index goes on to the outputs
  // and may end as "Did not find".
  if (StateEntry* s = findState(e, comp, name, v.index)) {
    if (finite)
      s->initialValue = v.value;
    else
      simLog("Warning invalid number for: %s-%s", comp, name);
    return;
  }
  if (OutputEntry* out = findOutput(e, comp, name)) {
    // The bound keeps the cast within int range, and NaN fails the comparison too. The fraction is
    // cut, so 1.7 becomes 1. The flag belongs to the whole port: the index is ignored and the last
    // line for the port wins.
    if (std::fabs(v.value) < 2147483648.0)
      out->plotFlag = static_cast<int>(v.value);
    else
      simLog("Warning invalid number for: %s-%s", comp, name);
    return;
  }
  // An empty component means that the lines belong to another prefix or come before a COMPONENT
  // line, so they are passed over without a warning.
  if (!component.empty()) simLog("Warning: Did not find comp-name %s-%s[%d]", comp, name, v.index);
}

// Reads base.in; returns 0 or a negative code.
int readInitFile(Engine& e, std::FILE* f) {
  std::string line;
  std::string component;
  ValueLine value;
  for (;;) {
    LineResult r = readLine(f, line);
    if (r == LineResult::End) return 0;
    if (r == LineResult::Error) {
      simLog("Couldn't read line");
      return kSimReadError;
    }
    // Binary input: the line ends at a NUL byte.
    const char* p = line.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (*skipSpace(p) == '\0') continue;  // empty (also a lone carriage return)
    if (*p == ';') continue;
    if (std::strncmp(p, "COMPONENT", 9) == 0) {
      const char* n = skipSpace(p + 9);
      const char* end = n;
      while (*end && !isSpace(*end)) ++end;
      std::string name(n, end);
      // With prefix "A_", "COMPONENT A_Gyro" selects "Gyro", while "COMPONENT B_Gyro" clears the
      // component. This lets several prefixed runs share one file; an empty prefix matches every
      // name.
      if (name.compare(0, e.prefix.size(), e.prefix) == 0)
        component = name.substr(e.prefix.size());
      else
        component.clear();
      continue;
    }
    // Section headings carry no meaning here; the name lookup alone decides whether a line sets an
    // input, a state or an output.
    if (std::strncmp(p, "BEGIN_", 6) == 0) continue;
    // One unreadable line stops the run, though the lines before it have already been applied.
    if (parseValueLine(p, value) < 3) {
      simLog("Could not read: %s\n", p);
      return kSimBadLine;
    }
    applyValue(e, component, value);
  }
}

// Writes a heading only when the component changes. remembered points into the table entry itself,
// so the tables must not change while the echo is written.
void writeComponentLine(std::FILE* out, const char*& remembered, const char* component) {
  if (std::strcmp(remembered, component) != 0) {
    std::fprintf(out, "COMPONENT %s\n", component);
    remembered = component;
  }
}

int writeEcho(Engine& e, const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (!out) {
    simLog("Could not open %s\n", path.c_str());
    return kSimEchoFailed;
  }
  const char* remembered = "";
  std::fprintf(out, "BEGIN_INPUTS\n");
  std::fprintf(out, ";\n; Initialization of Unconnected Inputs\n;\n");
  for (int i = 0; i < e.inputCount; ++i) {
    const InputEntry& in = e.inputs[i];
    writeComponentLine(out, remembered, in.text.component);
    // Connected inputs have no value of their own to set, so none is listed.
    if (!in.storage) continue;
    for (int j = 0; j < in.size; ++j)
      std::fprintf(out, "\t%s [%d] = %f [%s] %s\n", in.text.name, j, in.storage[j], in.text.units,
                   in.text.description);
  }
  // Forgetting the last component makes each section name its components again.
  remembered = "";
  std::fprintf(out, "BEGIN_STATES\n");
  std::fprintf(out, ";\n; Component States - Initial Values\n;\n");
  for (int i = 0; i < e.stateCount; ++i) {
    const StateEntry& s = e.states[i];
    writeComponentLine(out, remembered, s.text.component);
    std::fprintf(out, "\t%s [%d] = %f [%s] %s\n", s.text.name, s.index, s.initialValue, s.text.units,
                 s.text.description);
  }
  remembered = "";
  std::fprintf(out, "BEGIN_OUTPUTS\n");
  std::fprintf(out, ";\n; Plot Flags for Outputs\n;\n");
  for (int i = 0; i < e.outputCount; ++i) {
    const OutputEntry& o = e.outputs[i];
    writeComponentLine(out, remembered, o.text.component);
    for (int j = 0; j < o.size; ++j)
      std::fprintf(out, "\t%s [%d] = %d [%s] %s\n", o.text.name, j, o.plotFlag, o.text.units, o.text.description);
  }
  std::fclose(out);
  return 0;
}

}  // namespace

int allocateInputStorage(Engine& e) {
  for (int i = 0; i < e.inputCount; ++i) {
    InputEntry& in = e.inputs[i];
    if (*in.slot) continue;  // connected
    // Inputs renamed to the same name share the storage of the first one, so a single line in the
    // file sets them all. If the first is connected or smaller, this input gets its own array.
    InputEntry* first = in.alias ? findInput(e, in.text.component, in.text.name) : nullptr;
    if (first && first != &in && first->storage && first->size >= in.size) {
      in.storage = first->storage;
    } else {
      // A size of 0 still gets one element.
      in.storage = new (std::nothrow) SimRealVar[in.size > 0 ? in.size : 1];
      if (!in.storage) {
        simLog("Error mallocing data\n");
        return kSimNoMemory;
      }
      // Marks this entry as the owner, so that freeInputStorage deletes the array exactly once.
      in.alias = 0;
    }
    *in.slot = in.storage;
    for (int j = 0; j < in.size; ++j) in.storage[j] = 0.0;
  }
  return 0;
}

void freeInputStorage(Engine& e) {
  for (int i = 0; i < e.inputCount; ++i) {
    InputEntry& in = e.inputs[i];
    if (in.storage && !in.alias) delete[] in.storage;
  }
  // Cleared in a second pass for owners and sharers alike, so a repeated call finds nothing to
  // delete.
  for (int i = 0; i < e.inputCount; ++i) e.inputs[i].storage = nullptr;
}

int initFileStep(Engine& e) {
  // Must come before the reading, since applyValue treats an input without storage as connected
  // and ignores its line.
  if (int code = allocateInputStorage(e); code != 0) return code;

  std::string inPath = e.base + ".in";
  std::FILE* f = std::fopen(inPath.c_str(), "r");
  bool missing = f == nullptr;
  if (missing) {
    simLog("Warning: Could not open %s\n", inPath.c_str());
  } else {
    int code = readInitFile(e, f);
    std::fclose(f);
    if (code != 0) return code;
  }

  std::string outPath = e.base + ".out";
  // Written after the reading so that it shows the values in effect. With no ".in" file it holds
  // the defaults, and the code returned below keeps the run from starting on them.
  if (int code = writeEcho(e, outPath); code != 0) return code;
  if (missing) {
    simLog("Initialization data saved in file: %s", outPath.c_str());
    return kSimTemplateWritten;
  }
  return 0;
}

}  // namespace krv::motion::detail
