#pragma once

#include <string>

namespace sorbel::driver {

// The absolute folder of the driver library file; the current directory when the library's
// path cannot be had; empty when neither can.
std::string getDriverDirectory();

// A relative path taken from the driver's folder: canonical when it exists, else as joined.
std::string resolveRelativeToDriver(const std::string& relativePath);

}  // namespace sorbel::driver
