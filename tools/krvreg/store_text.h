// The settings store as registry export text: exporting a key (or everything) and
// importing a parsed file in one transaction.
#pragma once

#include <string>
#include <vector>

#include "tools/krvreg/reg_text.h"

namespace krv::krvreg {

// The key path as stored (letter case of its creation), for a path given in any case;
// "" is the top of the store. kSettingsNotFound when a component is missing.
int storedKeyPath(const std::string& key, std::string* stored);

// The key with its values and all subkeys (depth first, subkeys sorted by name), or
// the whole store for "": the header line, a blank line, then per key its [key] line,
// its values in creation order and a blank line. UTF-8, LF line ends.
// A value or key whose name cannot be written (a control character, from an older store)
// is left out and described in *skipped; the rest is exported all the same.
// Returns a store code; *error says what went wrong.
int exportSettings(const std::string& key, std::string* text, std::vector<std::string>* skipped, std::string* error);

// What a store result code means, for a message: the store's path where it matters.
std::string storeErrorText(int rc);

// Applies every change of a parsed file in one transaction, or none of them.
// On failure *error names the line and the reason.
int importSettings(const RegParseResult& parsed, std::string* error);

}  // namespace krv::krvreg
