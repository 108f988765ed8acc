#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h> // before windows.h, as curl's header wants it

#include <windows.h>
#endif

namespace nimbrak::cloud {

// One T per thread, destroyed when the thread ends.
//
// On Windows not a thread_local: MinGW keeps those in emulated TLS, which a
// thread's exit may free before the thread_local destructors run, so a curl
// handle or a cached bundle would be destroyed through freed memory (a crash in
// curl_easy_cleanup when a worker thread ends). A fiber-local slot hands its
// value to its own callback at thread exit instead.
template <typename T> T &threadLocal()
{
#ifdef _WIN32
    static const DWORD slot = FlsAlloc([](void *value) { delete static_cast<T *>(value); });
    auto *value = static_cast<T *>(FlsGetValue(slot));
    if (!value) {
        value = new T();
        FlsSetValue(slot, value);
    }
    return *value;
#else
    thread_local T value;
    return value;
#endif
}

} // namespace nimbrak::cloud
