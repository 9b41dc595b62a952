// Threads with a chosen stack size (std::thread cannot set one).
#include "platform/platform.h"

#include <cstring>

#include <pthread.h>

namespace kavrel::platform {

namespace {

void* thread_entry(void* argument) {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
}

} // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error == 0) {
        error = pthread_attr_setstacksize(&attributes, stack_bytes);
        pthread_t thread;
        if (error == 0) {
            error = pthread_create(&thread, &attributes, thread_entry,
                                   const_cast<std::function<void()>*>(&body));
        }
        pthread_attr_destroy(&attributes);
        if (error == 0) {
            pthread_join(thread, nullptr);
            return {};
        }
    }
    return fail(std::strerror(error));
}

} // namespace kavrel::platform
