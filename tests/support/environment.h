#pragma once

#include <cstdlib>
#include <string>

namespace sorbel::testing {

// Sets a variable of this process's environment, which the C runtime's getenv (and on Windows
// _wgetenv, in every DLL of the process) then sees; an empty value removes it.
inline void setVariable(const char* name, const std::string& value) {
#ifdef _WIN32
    ::_putenv_s(name, value.c_str());
#else
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
#endif
}

inline void unsetVariable(const char* name) { setVariable(name, ""); }

}  // namespace sorbel::testing
