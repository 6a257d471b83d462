// One run of the tool: the mesh file in, its collision file out, and the outcome that
// decides the message and exit status.
#pragma once

#include <string>
#include <vector>

namespace krv::prmconv {

// Collision file name: the input name with everything after the last "." of its file
// name replaced by "ncp". A file name without "." gets ".ncp" appended, and so does
// a name the rule would leave unchanged ("x.ncp"), so the input is never overwritten.
std::string collisionFileName(const std::string& input);

enum class Outcome {
  kUsage,       // wrong number of arguments
  kCantFind,    // the input cannot be opened
  kCantCreate,  // the output cannot be created
  kCreated,     // success
  kBadMesh,     // the input is not a valid mesh; nothing was written
};

struct ConvertResult {
  Outcome outcome = Outcome::kCantFind;
  std::string output;                   // the collision file name
  std::string reason;                   // kBadMesh: why the mesh was refused
  std::vector<int> degeneratePolygons;  // written with zero planes
};

// Converts `input`. The collision file is written to a temporary file beside it and
// renamed into place only when complete, so a failure leaves no partial output and an
// existing file is replaced whole or not at all.
ConvertResult convertMeshFile(const std::string& input);

}  // namespace krv::prmconv
