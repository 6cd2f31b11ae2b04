// The thread behind RunOnSmallStack: POSIX threads, whose attributes set the stack size (the
// Windows build has them through mingw-w64's winpthreads).
#include "testing/small_stack.h"

#include <pthread.h>

namespace Brox::TestSupport {

namespace {

struct ThreadCall {
    void (*run)(void*);
    void* argument;
};

void* RunThreadCall(void* call) {
    const ThreadCall& c = *static_cast<const ThreadCall*>(call);
    c.run(c.argument);
    return nullptr;
}

}  // namespace

bool RunOnThreadWithStack(void (*run)(void*), void* argument, std::size_t stackSize) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    ThreadCall call{run, argument};
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attributes, stackSize) == 0 &&
                         pthread_create(&thread, &attributes, &RunThreadCall, &call) == 0;
    pthread_attr_destroy(&attributes);
    return started && pthread_join(thread, nullptr) == 0;
}

}  // namespace Brox::TestSupport
