#include "platform/NativeThread.h"

#include <pthread.h>

namespace {

struct StartBlock
{
    platform::NativeThreadEntry entry;
};

void *runEntry(void *arg)
{
    static_cast<StartBlock *>(arg)->entry(nullptr);
    return nullptr;
}

}  // namespace

bool platform::runNativeThreadAndWait(NativeThreadEntry entry)
{
    // The block lives on this stack frame, which outlasts the thread: we join it below.
    StartBlock block{entry};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, runEntry, &block) != 0)
        return false;
    pthread_join(thread, nullptr);
    return true;
}
