/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Writes each message as one line on stderr, the way logcat shows it briefly.
#include <android/log.h>
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

char priority_letter(int prio) {
    static const char kLetters[] = "??VDIWEFS";
    return (prio >= 0 && prio < static_cast<int>(sizeof(kLetters) - 1)) ? kLetters[prio] : '?';
}

// A caller logs a failure and then hands its errno on: a full or closed
// stderr must not replace it, as the platform's log library leaves it alone.
class KeepErrno {
  public:
    KeepErrno() : saved_(errno) {}
    ~KeepErrno() { errno = saved_; }
    KeepErrno(const KeepErrno&) = delete;
    KeepErrno& operator=(const KeepErrno&) = delete;

  private:
    int saved_;
};

// Writes every byte of parts to stderr: again where a signal interrupted the
// write before a byte went, and on from where a short write stopped, so that
// a slow or interrupted reader still gets the whole line. Returns the bytes
// written, or -1 when the write fails otherwise.
ssize_t write_all(iovec* parts, int count) {
    ssize_t total = 0;
    for (;;) {
        while (count > 0 && parts->iov_len == 0) {
            ++parts;
            --count;
        }
        if (count == 0) {
            return total;
        }
        ssize_t written = writev(STDERR_FILENO, parts, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return written < 0 ? -1 : total;
        }
        total += written;
        for (size_t left = static_cast<size_t>(written); left > 0;) {
            size_t step = left < parts->iov_len ? left : parts->iov_len;
            parts->iov_base = static_cast<char*>(parts->iov_base) + step;
            parts->iov_len -= step;
            left -= step;
            if (parts->iov_len == 0) {
                ++parts;
                --count;
            }
        }
    }
}

// The line of a message that the heap cannot hold, gathered without a copy
// of the message: its parts where they already are (the format's own text,
// each %s argument), only other conversions copied into a scratch buffer on
// the stack; one writev takes them all, as it takes a line that fits. Only a
// line of more parts than the gatherer holds, or of more formatted
// conversions than its scratch buffer, goes in more writes, in order.
class LineGatherer {
  public:
    void Add(const char* data, size_t len) {
        if (len == 0 || !ok_) {
            return;
        }
        if (count_ == kMostParts) {
            Flush();
        }
        parts_[count_++] = {const_cast<char*>(data), len};
    }

    void AddCopy(const char* data, size_t len) {
        while (len > 0 && ok_) {
            // Room for the part first: a flush empties the scratch buffer.
            if (count_ == kMostParts || scratch_used_ == sizeof(scratch_)) {
                Flush();
            }
            size_t step =
                len < sizeof(scratch_) - scratch_used_ ? len : sizeof(scratch_) - scratch_used_;
            memcpy(scratch_ + scratch_used_, data, step);
            Add(scratch_ + scratch_used_, step);
            scratch_used_ += step;
            data += step;
            len -= step;
        }
    }

    void Pad(size_t count) {
        static const char kBlanks[] = "                                ";
        while (count > 0) {
            size_t step = count < sizeof(kBlanks) - 1 ? count : sizeof(kBlanks) - 1;
            Add(kBlanks, step);
            count -= step;
        }
    }

    // A message that already ends in a line feed still makes one line. Only
    // a part to come makes a flush, so the message's last byte is here.
    int End() {
        if (count_ > 0 && EndsInLineFeed(parts_[count_ - 1])) {
            --parts_[count_ - 1].iov_len;
        }
        if (count_ == kMostParts) {
            Flush();
        }
        parts_[count_++] = {const_cast<char*>("\n"), 1};
        Flush();
        return ok_ ? static_cast<int>(total_) : -1;
    }

  private:
    static constexpr int kMostParts = 64;

    static bool EndsInLineFeed(const iovec& part) {
        return part.iov_len > 0 && static_cast<const char*>(part.iov_base)[part.iov_len - 1] == '\n';
    }

    void Flush() {
        ssize_t written = write_all(parts_, count_);
        ok_ = ok_ && written >= 0;
        total_ += written > 0 ? static_cast<size_t>(written) : 0;
        count_ = 0;
        scratch_used_ = 0;
    }

    iovec parts_[kMostParts];
    int count_ = 0;
    char scratch_[512];
    size_t scratch_used_ = 0;
    size_t total_ = 0;
    bool ok_ = true;
};

// Formats fmt with args into out without the heap: the format's own text as
// it stands, a %s argument straight from the caller's string (width and
// precision applied), any other conversion alone through snprintf. A
// conversion other than %s longer than the conversion buffer is cut there:
// no message of the library's has one.
void format_into(LineGatherer& out, const char* fmt, va_list args) {
    const char* p = fmt;
    while (*p != '\0') {
        if (*p != '%') {
            const char* next = strchr(p, '%');
            size_t len = next != nullptr ? static_cast<size_t>(next - p) : strlen(p);
            out.Add(p, len);
            p += len;
            continue;
        }
        // One conversion: %, flags, width, precision, length, its letter.
        // A width or precision of * is taken from args and written out in the
        // directive handed to snprintf.
        char directive[64] = "%";
        size_t directive_len = 1;
        auto append = [&](const char* text, size_t len) {
            if (directive_len + len < sizeof(directive)) {
                memcpy(directive + directive_len, text, len);
                directive_len += len;
                directive[directive_len] = '\0';
            }
        };
        ++p;
        size_t flags = strspn(p, "-+ #0'");
        bool left = memchr(p, '-', flags) != nullptr;
        append(p, flags);
        p += flags;
        // A number of the directive, or * and an int from args; value stays
        // as it is where there is none.
        auto number = [&](long* value) {
            if (*p == '*') {
                *value = va_arg(args, int);
                ++p;
            } else if (*p >= '0' && *p <= '9') {
                char* end = nullptr;
                *value = strtol(p, &end, 10);
                p = end;
            }
        };
        // A negative width from args justifies to the left; a negative
        // precision from args is none.
        long width = 0;
        number(&width);
        if (width < 0) {
            left = true;
            width = -width;
        }
        long precision = -1;
        if (*p == '.') {
            ++p;
            precision = 0;
            number(&precision);
            precision = precision < 0 ? -1 : precision;
        }
        char digits[48] = "";
        int digits_len = 0;
        if (width > 0) {
            digits_len = snprintf(digits, sizeof(digits), "%s%ld", left ? "-" : "", width);
        }
        if (precision >= 0) {
            digits_len +=
                snprintf(digits + digits_len, sizeof(digits) - static_cast<size_t>(digits_len),
                         ".%ld", precision);
        }
        append(digits, static_cast<size_t>(digits_len));
        size_t length_len = strspn(p, "hlLjzt");
        char length[3] = {};
        memcpy(length, p, length_len < 2 ? length_len : 2);
        append(p, length_len);
        p += length_len;
        const char conversion = *p;
        if (conversion == '\0') {
            break;
        }
        ++p;
        append(&conversion, 1);
        if (conversion == 's') {
            const char* text = va_arg(args, const char*);
            text = text != nullptr ? text : "(null)";
            size_t len =
                precision >= 0 ? strnlen(text, static_cast<size_t>(precision)) : strlen(text);
            size_t pad = width > static_cast<long>(len) ? static_cast<size_t>(width) - len : 0;
            if (!left) {
                out.Pad(pad);
            }
            out.Add(text, len);
            if (left) {
                out.Pad(pad);
            }
            continue;
        }
        if (conversion == '%') {
            out.Add("%", 1);
            continue;
        }
        char piece[512];
        int len = 0;
        const bool is_long = strcmp(length, "l") == 0;
        const bool is_long_long = strcmp(length, "ll") == 0 || strcmp(length, "j") == 0;
        const bool is_size = strcmp(length, "z") == 0 || strcmp(length, "t") == 0;
        if (strchr("di", conversion) != nullptr || strchr("ouxXc", conversion) != nullptr) {
            if (is_long_long) {
                len = snprintf(piece, sizeof(piece), directive, va_arg(args, long long));
            } else if (is_long || is_size) {
                len = snprintf(piece, sizeof(piece), directive, va_arg(args, long));
            } else {
                len = snprintf(piece, sizeof(piece), directive, va_arg(args, int));
            }
        } else if (strchr("fFeEgGaA", conversion) != nullptr) {
            len = strcmp(length, "L") == 0
                      ? snprintf(piece, sizeof(piece), directive, va_arg(args, long double))
                      : snprintf(piece, sizeof(piece), directive, va_arg(args, double));
        } else if (conversion == 'p') {
            len = snprintf(piece, sizeof(piece), directive, va_arg(args, void*));
        } else if (conversion == 'n') {
            va_arg(args, void*);
        }
        if (len > 0) {
            out.AddCopy(piece, static_cast<size_t>(len) < sizeof(piece) ? static_cast<size_t>(len)
                                                                        : sizeof(piece) - 1);
        }
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int __android_log_print(int prio, const char* tag,
                                                                          const char* fmt, ...) {
    KeepErrno keep;
    char small[1024];
    va_list args;
    va_start(args, fmt);
    int len = vsnprintf(small, sizeof(small), fmt, args);
    va_end(args);
    if (len < 0) {
        return -1;
    }
    char head[] = {priority_letter(prio), ' ', '\0'};
    char* text = small;
    if (static_cast<size_t>(len) >= sizeof(small)) {
        text = static_cast<char*>(malloc(static_cast<size_t>(len) + 1));
        // Where the heap refuses room for it, the line is gathered from the
        // message's parts instead: still whole.
        if (text == nullptr) {
            LineGatherer out;
            out.Add(head, 2);
            out.Add(tag, strlen(tag));
            out.Add(": ", 2);
            va_start(args, fmt);
            format_into(out, fmt, args);
            va_end(args);
            return out.End();
        }
        va_start(args, fmt);
        vsnprintf(text, static_cast<size_t>(len) + 1, fmt, args);
        va_end(args);
    }
    // A message that already ends in a line feed still makes one line.
    size_t text_len = static_cast<size_t>(len);
    if (text_len > 0 && text[text_len - 1] == '\n') {
        --text_len;
    }
    iovec parts[] = {
        {head, 2},        {const_cast<char*>(tag), strlen(tag)}, {const_cast<char*>(": "), 2},
        {text, text_len}, {const_cast<char*>("\n"), 1},
    };
    ssize_t written = write_all(parts, 5);
    if (text != small) {
        free(text);
    }
    return written < 0 ? -1 : static_cast<int>(written);
}
