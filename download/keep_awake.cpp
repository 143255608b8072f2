#include "keep_awake.h"

#include <mutex>

namespace {
std::mutex &lock()
{
    static std::mutex m;
    return m;
}
int count = 0;
KeepAwake::Switch &currentSwitch()
{
    static KeepAwake::Switch s = platform::keepAwake;
    return s;
}
} // namespace

// The switch is thrown under the lock, so that a hold taken by one thread
// and given back by another alternate strictly.
KeepAwake::KeepAwake()
{
    std::lock_guard<std::mutex> guard(lock());
    if (count++ == 0 && currentSwitch())
        currentSwitch()(true);
}

KeepAwake::~KeepAwake()
{
    std::lock_guard<std::mutex> guard(lock());
    if (--count == 0 && currentSwitch())
        currentSwitch()(false);
}

int KeepAwake::holders()
{
    std::lock_guard<std::mutex> guard(lock());
    return count;
}

KeepAwake::Switch KeepAwake::setSwitch(Switch s)
{
    std::lock_guard<std::mutex> guard(lock());
    Switch previous = std::move(currentSwitch());
    currentSwitch() = std::move(s);
    return previous;
}
