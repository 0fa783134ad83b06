#include "LockCounter.h"

#include <pthread.h>

// glibc also exports its implementation under a second, versioned name, which the replacements
// below forward to. The executable's own definitions take precedence over the library's for every
// caller in the process.
extern "C" int glibcMutexLock (pthread_mutex_t* mutex);
extern "C" int glibcMutexTrylock (pthread_mutex_t* mutex);
__asm__(".symver glibcMutexLock,__pthread_mutex_lock@GLIBC_2.2.5");
__asm__(".symver glibcMutexTrylock,__pthread_mutex_trylock@GLIBC_2.2.5");

// A sanitizer's runtime defines these two as well, to see every lock; when one is linked in,
// the replacements forward to its definitions, which go on to glibc's.
extern "C" int __interceptor_pthread_mutex_lock (pthread_mutex_t* mutex) __attribute__ ((weak));
extern "C" int __interceptor_pthread_mutex_trylock (pthread_mutex_t* mutex) __attribute__ ((weak));

namespace
{
thread_local ThreadTally locks;
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (locks.isCounting)
        ++locks.count;
    if (__interceptor_pthread_mutex_lock != nullptr)
        return __interceptor_pthread_mutex_lock (mutex);
    return glibcMutexLock (mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    if (locks.isCounting)
        ++locks.count;
    if (__interceptor_pthread_mutex_trylock != nullptr)
        return __interceptor_pthread_mutex_trylock (mutex);
    return glibcMutexTrylock (mutex);
}

namespace LockCounter
{
Guard::Guard() noexcept
    : ScopedCounter (locks)
{
}
} // namespace LockCounter
