#pragma once

#include <stdexcept>

namespace capture
{
/** A recording the capture cannot use. The message is one line that says what is wrong and,
    where there is one, what to do about it. */
class Refusal : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
} // namespace capture
