#include "LockCounter.h"

#include <pthread.h>

// glibc also exports its implementation under a second, versioned name, which the replacements
// below forward to. The executable's own definitions take precedence over the library's for every
// caller in the process.
extern "C" int glibcMutexLock (pthread_mutex_t* mutex);
extern "C" int glibcMutexTrylock (pthread_mutex_t* mutex);
__asm__(".symver glibcMutexLock,__pthread_mutex_lock@GLIBC_2.2.5");
__asm__(".symver glibcMutexTrylock,__pthread_mutex_trylock@GLIBC_2.2.5");

namespace
{
thread_local bool isCounting = false;
thread_local std::size_t lockCount = 0;
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (isCounting)
        ++lockCount;
    return glibcMutexLock (mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    if (isCounting)
        ++lockCount;
    return glibcMutexTrylock (mutex);
}

namespace LockCounter
{
Guard::Guard() noexcept
    : startCount (lockCount)
    , wasCounting (isCounting)
{
    isCounting = true;
}
Guard::~Guard()
{
    isCounting = wasCounting;
}
std::size_t Guard::count() const noexcept
{
    return lockCount - startCount;
}
} // namespace LockCounter
