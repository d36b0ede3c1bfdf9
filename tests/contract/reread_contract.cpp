/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "reread_contract.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <map>

#include "show_call.h"

namespace kelvaro_test {

namespace {

constexpr int kErrorPriority = 6;  // ANDROID_LOG_ERROR
constexpr char kTag[] = "libkelvaro";

// The flags of the one open: O_RDONLY | O_CLOEXEC and nothing else.
bool OpenFlagsAsked(int flags) {
    return flags == (O_RDONLY | O_CLOEXEC);
}

// A capacity the buffer can have: the page size grown by kGrowthFactor any
// number of times, up to kBufferCap.
bool CapacityOfTheBuffer(long long capacity, long long page) {
    if (capacity < page || capacity > kBufferCap || capacity % page != 0) {
        return false;
    }
    long long times = capacity / page;
    while (times % kGrowthFactor == 0) {
        times /= kGrowthFactor;
    }
    return times == 1;
}

bool IsDescriber(const CallEvent& e) {
    return e.kind == CallEvent::kStrerror || e.kind == CallEvent::kStrerrorR;
}

}  // namespace

RereadModel RereadModel::Fresh(long long page, bool allocations_seen) {
    return RereadModel(page, allocations_seen, Buffer::kAbsent, page);
}

RereadModel RereadModel::Learning(long long page, bool allocations_seen) {
    return RereadModel(page, allocations_seen, Buffer::kUnknown, 0);
}

// Walks the calls of one reread_file call in order, deciding at each what the
// contract requires, given what the C library answered to those before.
class RereadJudgement {
  public:
    RereadJudgement(RereadModel& model, const RereadCall& call)
        : m_(model),
          c_(call),
          path_(call.before.file_path != nullptr ? call.before.file_path : "") {}

    std::string Run() {
        if (c_.after.file_path != c_.before.file_path) {
            Left("the record's path was changed");
            return fault_;
        }
        int fd = -1;
        if (!Allocation() || !Open(&fd)) {
            return fault_;
        }
        for (;;) {
            long long count = 0;
            std::vector<Piece> pieces;
            if (!Pass(fd, &count, &pieces)) {
                return fault_;
            }
            if (count < m_.capacity_ - 1) {
                Returned(fd, count, pieces);
                return fault_;
            }
            if (!Grown(fd)) {
                return fault_;
            }
        }
    }

  private:
    // What one pread of a pass delivered, and where.
    struct Piece {
        long long offset;
        const std::string* bytes;
    };

    // The next call that counts. Which of the C library's functions
    // describes an error is the library's affair: those calls are passed
    // over, their texts kept for a world that gives none.
    const CallEvent* Peek() {
        while (i_ < c_.events.size() && IsDescriber(c_.events[i_])) {
            described_[c_.events[i_].err] = c_.events[i_].data;
            ++i_;
        }
        return i_ < c_.events.size() ? &c_.events[i_] : nullptr;
    }

    // The C library's description of err, whole: the world's, or, where the
    // world gives none (a fake whose texts change from call to call), what a
    // describer handed back during the call.
    std::string Description(int err) const {
        if (m_.describe_) {
            return m_.describe_(err);
        }
        const auto it = described_.find(err);
        return it != described_.end() ? it->second : std::string(strerror(err));
    }

    // The next call, when it is of `kind`; else null, `what` broken.
    const CallEvent* Next(CallEvent::Kind kind, const char* what) {
        const CallEvent* e = Peek();
        if (e == nullptr || e->kind != kind) {
            Broke(what);
            return nullptr;
        }
        ++i_;
        return e;
    }

    // Keeps the first rule broken, with the call it broke at. Returns false,
    // for the walk to stop.
    bool Broke(const std::string& what) {
        if (fault_.empty()) {
            const std::vector<CallEvent>& events = c_.events;
            const std::string where = i_ < events.size() ? ShowCall(events[i_])
                                      : events.empty()   ? "no call made"
                                                         : "none after " + ShowCall(events.back());
            fault_ = what + " (call " + std::to_string(i_) + " of " +
                     std::to_string(events.size()) + ": " + where + ")";
        }
        return false;
    }

    // The same, for what the call left: its result, errno and record.
    bool Left(const std::string& what) {
        if (fault_.empty()) {
            fault_ = what + " (returned " +
                     (c_.result == nullptr ? "null" : ShowAddress(c_.result)) + ", errno " +
                     std::to_string(c_.err) + ", file_fd " + std::to_string(c_.before.file_fd) +
                     " -> " + std::to_string(c_.after.file_fd) + ")";
        }
        return false;
    }

    // No call after the last one the contract makes: no other call of any
    // kind, and no other line.
    bool End(const char* what = "a call the contract does not make") {
        return Peek() == nullptr || Broke(what);
    }

    bool IsLine(const CallEvent& e, const std::string& text) const {
        return e.kind == CallEvent::kLog && e.flags == kErrorPriority && e.path == kTag &&
               e.data == text;
    }

    // The line of a failed step, right after the failure: "<path> <step>:
    // <error>", the failed call's error described whole.
    bool Line(const char* step, const CallEvent& failed) {
        const CallEvent* again = Peek();
        if (again != nullptr && again->kind == failed.kind) {
            return Broke("a call that failed otherwise than with EINTR was repeated");
        }
        const CallEvent* line = Next(CallEvent::kLog, "the failure not logged at once");
        if (line == nullptr) {
            return false;
        }
        if (!IsLine(*line, path_ + " " + step + ": " + Description(failed.err))) {
            --i_;
            return Broke(std::string("the line is not \"<path> ") + step +
                         ": <error>\", whole, at error priority under the library's tag");
        }
        return true;
    }

    // Whether the buffer holds, at their places, the bytes the pass read.
    bool Holds(const std::vector<Piece>& pieces) const {
        for (const Piece& p : pieces) {
            if (memcmp(m_.buffer_ + p.offset, p.bytes->data(), p.bytes->size()) != 0) {
                return false;
            }
        }
        return true;
    }

    // The buffer: allocated once, at the first call, before anything else,
    // with room for the page size at least. A refusal ends the call with null,
    // one line, errno the allocator's and the record untouched; the next
    // call tries again.
    bool Allocation() {
        using Buffer = RereadModel::Buffer;
        const CallEvent* e = Peek();
        if (m_.exists_ == Buffer::kPresent) {
            return e == nullptr || !FirstAllocation(*e) ||
                   Broke("the buffer allocated again: it is allocated once");
        }
        if (!m_.allocations_seen_) {
            // Unseen, a refusal shows as its line alone.
            if (e != nullptr && e->kind == CallEvent::kLog) {
                m_.exists_ = Buffer::kAbsent;
                m_.capacity_ = m_.page_;
                return Refused(ENOMEM);
            }
        } else if (e == nullptr || !FirstAllocation(*e)) {
            if (m_.exists_ == Buffer::kAbsent) {
                return Broke("the first call did not allocate the buffer first");
            }
        } else {
            ++i_;
            if (e->count < static_cast<size_t>(m_.page_)) {
                --i_;
                return Broke("the buffer is allocated with less room than the page size");
            }
            m_.capacity_ = m_.page_;
            if (e->returned == nullptr) {
                m_.exists_ = Buffer::kAbsent;
                return Refused(e->err);
            }
            m_.buffer_ = static_cast<const char*>(e->returned);
        }
        if (m_.exists_ == Buffer::kAbsent) {
            m_.capacity_ = m_.page_;
        }
        m_.exists_ = Buffer::kPresent;
        return true;
    }

    // A block asked for anew, in whichever way.
    static bool FirstAllocation(const CallEvent& e) {
        return e.kind == CallEvent::kCalloc || e.kind == CallEvent::kMalloc ||
               (e.kind == CallEvent::kRealloc && e.buf == nullptr);
    }

    bool Refused(int allocator_err) {
        const CallEvent* line =
            Next(CallEvent::kLog, "a refused first allocation not logged at once");
        if (line == nullptr) {
            return false;
        }
        if (!IsLine(*line, "buf allocation failed")) {
            --i_;
            return Broke("a refused first allocation not logged as \"buf allocation failed\"");
        }
        if (!End()) {
            return false;
        }
        if (c_.result != nullptr || c_.after.file_fd != c_.before.file_fd) {
            return Left("a refused first allocation did not return null with the record untouched");
        }
        if (c_.err != allocator_err) {
            return Left("errno after a refused first allocation is not the allocator's");
        }
        return false;
    }

    // The open of a closed record, -1 alone: the record's path, O_RDONLY |
    // O_CLOEXEC, repeated while interrupted. A failure ends the call with
    // null, its line, errno the open's and file_fd -1. Any other value is
    // read as a descriptor. Sets `fd` to the descriptor the passes read.
    bool Open(int* fd) {
        *fd = c_.before.file_fd;
        if (*fd != -1) {
            const CallEvent* e = Peek();
            return e == nullptr || e->kind != CallEvent::kOpen ||
                   Broke(
                       "a record holding a value other than -1 was opened: every such value "
                       "is a descriptor");
        }
        const char* what = "a closed record (file_fd -1) was not opened";
        const CallEvent* e = nullptr;
        do {
            e = Next(CallEvent::kOpen, what);
            if (e == nullptr) {
                return false;
            }
            if (e->path != path_ || !OpenFlagsAsked(e->flags)) {
                --i_;
                return Broke(
                    "the open is not of the record's path with O_RDONLY | O_CLOEXEC alone");
            }
            what = "an interrupted open was not repeated";
        } while (e->result < 0 && e->err == EINTR);
        if (e->result >= 0) {
            *fd = static_cast<int>(e->result);
            return true;
        }
        if (!Line("open", *e) || !End()) {
            return false;
        }
        if (c_.result != nullptr || c_.after.file_fd != -1 || c_.err != e->err) {
            return Left("a failed open did not return null, with errno the open's and file_fd -1");
        }
        return false;
    }

    // One pass: preads of the record's descriptor into the buffer, from
    // offset 0, each at the count read so far and for the room left,
    // repeated while interrupted, up to end of file or a full buffer. Sets
    // the count read; returns whether the call goes on.
    bool Pass(int fd, long long* count, std::vector<Piece>* pieces) {
        long long room = m_.capacity_ - 1;
        while (m_.capacity_ == 0 || room > 0) {
            const CallEvent* e =
                Next(CallEvent::kPread, "a pass stopped before end of file or a full buffer");
            if (e == nullptr) {
                return false;
            }
            if (m_.capacity_ == 0) {
                // Learnt from the first pass seen: it asks for all but a byte.
                if (e->offset != 0 ||
                    !CapacityOfTheBuffer(static_cast<long long>(e->count) + 1, m_.page_)) {
                    --i_;
                    return Broke(
                        "a pass's first pread does not ask for the capacity less one "
                        "(the page size grown by kGrowthFactor, at most kBufferCap)");
                }
                m_.capacity_ = static_cast<long long>(e->count) + 1;
                room = m_.capacity_ - 1;
            }
            if (m_.buffer_ == nullptr && *count == 0) {
                m_.buffer_ = static_cast<const char*>(e->buf);
            }
            if (e->fd != fd || e->offset != *count || static_cast<long long>(e->count) != room ||
                e->buf != m_.buffer_ + *count) {
                --i_;
                return Broke(
                    "a pread not of the record's descriptor, into the buffer at the "
                    "count read, for the room left");
            }
            if (e->result < 0 && e->err == EINTR) {
                continue;
            }
            if (e->result < 0) {
                return ReadFailed(fd, *e);
            }
            if (e->result == 0) {
                break;
            }
            if (e->result > room) {
                --i_;
                return Broke("the C library read more than it was asked for");
            }
            pieces->push_back({*count, &e->data});
            *count += e->result;
            room -= e->result;
        }
        return true;
    }

    // A failed read: its line, then the close of that descriptor, once; null,
    // errno the read's (or what the close left), file_fd -1. The buffer's
    // bytes are no text of the caller's then.
    bool ReadFailed(int fd, const CallEvent& failed) {
        if (!Line("read", failed)) {
            return false;
        }
        const CallEvent* close =
            Next(CallEvent::kClose, "a failed read did not close the descriptor");
        if (close == nullptr) {
            return false;
        }
        if (close->fd != fd) {
            --i_;
            return Broke("the close after a failed read is not of the descriptor read");
        }
        if (!End()) {
            return false;
        }
        if (c_.result != nullptr || c_.after.file_fd != -1) {
            return Left("a failed read did not return null with file_fd -1");
        }
        if (c_.err != failed.err && !(close->result < 0 && c_.err == close->err)) {
            return Left("errno after a failed read is neither the read's nor the close's");
        }
        return false;
    }

    // A pass that left a byte to spare returns the buffer: what the pass
    // read, a NUL behind it; the descriptor kept in the record; nothing more.
    void Returned(int fd, long long count, const std::vector<Piece>& pieces) {
        if (!End("a call after the pass that reached end of file")) {
            return;
        }
        if (c_.result == nullptr || c_.result != m_.buffer_) {
            Left("the text is not returned in the shared buffer");
        } else if (c_.after.file_fd != fd) {
            Left("the record does not keep the descriptor read");
        } else if (!Holds(pieces) || c_.result[count] != '\0') {
            Left("the text is not what the pass read with a NUL behind it");
        }
    }

    // A full pass grows the buffer by kGrowthFactor and reads again from 0;
    // up to kBufferCap. A growth refused or past the cap ends the call with
    // null, errno ENOMEM, no line, the descriptor, the buffer and its
    // capacity kept. Returns whether another pass follows.
    bool Grown(int fd) {
        if (kGrowthFactor * m_.capacity_ > kBufferCap) {
            return Stopped(fd, "the buffer grew past its cap");
        }
        if (m_.allocations_seen_) {
            const CallEvent* g = Next(CallEvent::kRealloc, "a full pass did not grow the buffer");
            if (g == nullptr) {
                return false;
            }
            if (g->buf != m_.buffer_ ||
                g->count != static_cast<size_t>(kGrowthFactor * m_.capacity_)) {
                --i_;
                return Broke("the growth is not of the buffer to kGrowthFactor times its capacity");
            }
            if (g->returned == nullptr) {
                return Stopped(fd, "a call after a refused growth");
            }
            m_.buffer_ = static_cast<const char*>(g->returned);
        } else if (Peek() == nullptr) {
            return Stopped(fd, "");
        } else {
            m_.buffer_ = nullptr;  // where the next pass reads
        }
        m_.capacity_ *= kGrowthFactor;
        return true;
    }

    bool Stopped(int fd, const char* after) {
        if (!End(after)) {
            return false;
        }
        if (c_.result != nullptr || c_.err != ENOMEM || c_.after.file_fd != fd) {
            return Left(
                "a buffer that cannot grow did not return null with ENOMEM and the "
                "descriptor kept");
        }
        return false;
    }

    RereadModel& m_;
    const RereadCall& c_;
    const std::string path_;
    size_t i_ = 0;
    std::string fault_;
    std::map<int, std::string> described_;
};

std::string RereadModel::Judge(const RereadCall& call) {
    return RereadJudgement(*this, call).Run();
}

}  // namespace kelvaro_test
