// The one place the release version lives; CMake reads it from here too.
#pragma once

#define VREM_VERSION "1.01"
