#pragma once

#include <string>

namespace capture
{
/** s as one word for /bin/sh, whatever characters it holds. */
inline std::string shellQuote (const std::string& s)
{
    std::string quoted = "'";
    for (char c : s)
        quoted += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return quoted + "'";
}
} // namespace capture
