/*
 * POSIX argv and output already carry plain bytes, so nothing converts.
 */
#include "common/program_io.h"

namespace sorbel::common {

std::vector<std::string> commandLineWords(int argc, char** argv) { return {argv, argv + argc}; }

void writeOutputAsGiven() {}

}  // namespace sorbel::common
