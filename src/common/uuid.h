// Random identifiers.
#pragma once

#include <string>

namespace common {

// A random (version 4) UUID in its 36-character lowercase text form,
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx". A failing random source ends the
// process: no identifier is ever made from weak randomness.
std::string NewUUID();

}  // namespace common
