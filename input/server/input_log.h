// The input server's debug lines, each prefixed "KrvInput: ".
#pragma once

namespace krv::input {
void inputLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
}
