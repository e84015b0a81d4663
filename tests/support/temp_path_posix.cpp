/*
 * Makes the folder with mkdtemp, which fills in the pattern's six X's in place; failure aborts the
 * test run.
 */
#include "support/temp_path.h"

#include <stdlib.h>

#include <cstdlib>

namespace sorbel::testing {

std::filesystem::path makeTempDirectory(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

}  // namespace sorbel::testing
