// Calls the library in a process of its own, so that tests can watch it from
// outside: its system calls under strace, and the stand-in log's output.
//   probe read PATH LIMIT    sysfs_read, prints the result and the text
//   probe write PATH DATA    sysfs_write, prints the result
//   probe poll PATH N        one reread_file call, then N more between two
//                            getppid calls that mark them in a trace
//   probe parse TEXT         parse_num_from_string, prints the number
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kelvaro.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    std::string verb = argv[1];
    if (verb == "read" && argc == 4) {
        unsigned int limit = static_cast<unsigned int>(strtoul(argv[3], nullptr, 10));
        std::string buf(limit + 1, '\0');
        int result = sysfs_read(argv[2], buf.data(), limit);
        printf("%d %s\n", result, result == 1 ? buf.c_str() : "");
        return 0;
    }
    if (verb == "write" && argc == 4) {
        printf("%d\n", sysfs_write(argv[2], argv[3], static_cast<unsigned int>(strlen(argv[3]))));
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
    if (verb == "parse") {
        printf("%llu\n", static_cast<unsigned long long>(parse_num_from_string(argv[2])));
        return 0;
    }
    return 2;
}
