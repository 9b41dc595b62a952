// Threads with a chosen stack size (std::thread cannot set one), and the allocator's free memory.
#include "platform/platform.h"

#include <cstring>

#include <malloc.h>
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

void release_free_memory() {
    malloc_trim(0);
}

void keep_little_free_memory() {
    // Setting them fixes them: glibc's own adjustment after large frees stops.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

} // namespace kavrel::platform
