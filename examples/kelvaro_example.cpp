/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Uses libkelvaro on the kernel's own files, the way a daemon would.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kelvaro.h"

int main() {
    char buf[256];

    // One-shot reads of a procfs and a sysfs attribute.
    for (const char* path : {"/proc/sys/kernel/ostype", "/sys/devices/system/cpu/online"}) {
        if (sysfs_read(path, buf, sizeof(buf) - 1) == 1) {
            printf("%-32s %s", path, buf);
        }
    }

    // A write to a file of our own, read back.
    char scratch[] = "/tmp/kelvaro-example-XXXXXX";
    int fd = mkstemp(scratch);
    if (fd >= 0) {
        close(fd);
        const char value[] = "1\n";
        if (sysfs_write(scratch, value, sizeof(value) - 1) == 1 &&
            sysfs_read(scratch, buf, sizeof(buf) - 1) == 1) {
            printf("%-32s %s", "wrote and read back", buf);
        }
        unlink(scratch);
    }

    // A failure: -1, and one line in the log (stderr on a host).
    fflush(stdout);
    int missing = sysfs_read("/nonexistent/attr", buf, sizeof(buf) - 1);
    printf("%-32s %d (see the log line above)\n", "read of a missing path", missing);

    // Polling: one record, one open, a fresh snapshot every time.
    reread_data uptime = {"/proc/uptime", -1};
    std::string previous;
    for (int i = 0; i < 3; ++i) {
        const char* text = reread_file(&uptime);
        if (text == nullptr) {
            break;
        }
        std::string now(text, strcspn(text, "\n"));
        printf("poll %d of /proc/uptime, fd %d    %s%s\n", i + 1, uptime.file_fd, now.c_str(),
               i == 0 ? "" : (now == previous ? "  (unchanged)" : "  (changed)"));
        previous = now;
        usleep(20000);
    }
    if (uptime.file_fd != -1) {
        close(uptime.file_fd);  // the record's descriptor is the caller's to close
    }

    // A labelled number out of a kernel file.
    reread_data meminfo = {"/proc/meminfo", -1};
    if (char* text = reread_file(&meminfo)) {
        printf("%-32s %llu kB\n", "MemTotal",
               static_cast<unsigned long long>(parse_num_from_string(text)));
        close(meminfo.file_fd);
    }
    return 0;
}
