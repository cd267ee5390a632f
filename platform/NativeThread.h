#pragma once

// The calling convention that the runtime's thread start expects of an entry function.
#ifdef _WIN32
#define NATIVE_THREAD_CALL __stdcall
#else
#define NATIVE_THREAD_CALL
#endif

namespace platform {

using NativeThreadEntry = unsigned (NATIVE_THREAD_CALL *)(void *);

// Runs entry(nullptr) on a new native thread (default attributes and stack, running at
// once) and waits for it without limit. False when the thread could not be created.
bool runNativeThreadAndWait(NativeThreadEntry entry);

}  // namespace platform
