/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Calls the library in a process of its own, so that tests can watch it from
// outside: its system calls under strace, and its log lines on stderr.
//   probe read PATH LIMIT    sysfs_read, prints the result and the text
//   probe write PATH DATA    sysfs_write, prints the result
//   probe poll PATH N        one reread_file call, then N more between two
//                            getppid calls that mark them in a trace
//   probe parse TEXT         parse_num_from_string, prints the number
//   probe nomem PATH         reread_file with the heap exhausted, for a
//                            closed record, then for one holding a descriptor
//                            of PATH; then both again with memory to spare;
//                            prints each outcome, the record and errno
//   probe threads DIR T R    the concurrent calls of concurrent_calls.h, T
//                            threads R rounds; prints what went wrong, then ok
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "../helpers/address_space.h"
#include "../helpers/concurrent_calls.h"
#include "kelvaro.h"

namespace {

// liblog takes a logger of the program's own from Android 11 (API 30) on;
// built for an older release, the probe leaves messages to logd.
#if !defined(KELVARO_LOG_STAND_IN) && !(defined(__ANDROID_API__) && __ANDROID_API__ < 30)
#define KELVARO_PROBE_LOGGER 1
#endif

#ifdef KELVARO_PROBE_LOGGER
// The platform's liblog sends messages to logd on a device and writes a line
// format of its own on a host. The probe takes them itself and writes each
// as one line on stderr, "E <tag>: <text>", as the host stand-in does.
void LogToStderr(const __android_log_message* message) {
    const int err = errno;
    size_t len = strlen(message->message);
    if (len > 0 && message->message[len - 1] == '\n') {
        --len;
    }
    const char priority = message->priority == ANDROID_LOG_ERROR ? 'E' : '?';
    fprintf(stderr, "%c %s: %.*s\n", priority, message->tag, static_cast<int>(len),
            message->message);
    errno = err;
}
#endif

// Takes every byte the heap can still give once the address space is
// short, and returns the blocks as a list threaded through their first word.
void* ExhaustHeap() {
    void* head = nullptr;
    for (size_t size = 1 << 20; size >= sizeof(void*);) {
        void* block = malloc(size);
        if (block == nullptr) {
            size /= 2;
            continue;
        }
        *static_cast<void**>(block) = head;
        head = block;
    }
    return head;
}

void GiveBack(void* head) {
    while (head != nullptr) {
        void* next = *static_cast<void**>(head);
        free(head);
        head = next;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
#ifdef KELVARO_PROBE_LOGGER
    __android_log_set_logger(LogToStderr);
#endif
    std::string verb = argv[1];
    if (verb == "read" && argc == 4) {
        unsigned int limit = static_cast<unsigned int>(strtoul(argv[3], nullptr, 10));
        std::string buf(limit + 1, '\0');
        int result = sysfs_read(argv[2], buf.data(), limit);
        printf("%d %s\n", result, result == 1 ? buf.c_str() : "");
        // Out before exit: under a tracer, LeakSanitizer's check at exit
        // fails and ends the process with stdout unwritten.
        fflush(stdout);
        return 0;
    }
    if (verb == "write" && argc == 4) {
        printf("%d\n", sysfs_write(argv[2], argv[3], static_cast<unsigned int>(strlen(argv[3]))));
        fflush(stdout);
        return 0;
    }
    if (verb == "poll" && argc == 4) {
        reread_data record = {argv[2], -1};
        const char* text = reread_file(&record);
        long polls = strtol(argv[3], nullptr, 10);
        getppid();
        for (long i = 0; i < polls && text != nullptr; ++i) {
            text = reread_file(&record);
        }
        getppid();
        printf("%s\n", text != nullptr ? "ok" : "failed");
        return 0;
    }
    if (verb == "open-errno") {
        reread_data record = {argv[2], -1};
        errno = 0;
        const char* text = reread_file(&record);
        const int err = errno;
        printf("%s %d %s\n", text != nullptr ? "text" : "null", record.file_fd, strerror(err));
        return 0;
    }
    if (verb == "nomem") {
        // The first allocation is refused twice: the next call tries again.
        reread_data records[2] = {{argv[2], -1}, {argv[2], open(argv[2], O_RDONLY | O_CLOEXEC)}};
        // Nothing to allocate while the heap is exhausted.
        char refused[256] = {};
        size_t used = 0;
        {
            kelvaro_test::AddressSpaceLimit no_room(0);
            void* held = ExhaustHeap();
            for (reread_data& record : records) {
                const int before = record.file_fd;
                errno = 0;
                const bool failed = reread_file(&record) == nullptr;
                const int err = errno;
                used += static_cast<size_t>(snprintf(refused + used, sizeof(refused) - used,
                                                     "%s %s %s\n", failed ? "null" : "text",
                                                     record.file_fd == before ? "kept" : "changed",
                                                     err == ENOMEM ? "ENOMEM" : strerror(err)));
            }
            GiveBack(held);
        }
        printf("%s", refused);
        for (reread_data& record : records) {
            const char* text = reread_file(&record);
            printf("%s\n", text != nullptr ? text : "null");
        }
        return 0;
    }
    if (verb == "threads" && argc == 5) {
        std::vector<std::string> lines;
        for (const std::string& wrong :
             kelvaro_test::RunConcurrentCalls(argv[2], atoi(argv[3]), atoi(argv[4]), &lines)) {
            printf("%s\n", wrong.c_str());
        }
        printf("ok\n");
        return 0;
    }
    if (verb == "parse") {
        printf("%llu\n", static_cast<unsigned long long>(parse_num_from_string(argv[2])));
        return 0;
    }
    return 2;
}
