/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "one_shot_contract.h"

#include <errno.h>
#include <fcntl.h>

#include "show_call.h"

namespace kelvaro_test {
namespace {

// A 32-bit C library may add O_LARGEFILE to an open on its way down (bionic
// always does in its own open); seen at this level, that flag alone is
// allowed besides the caller's.
#if !defined(__LP64__) && defined(O_LARGEFILE)
constexpr int kAddedOpenFlag = O_LARGEFILE;
#else
// Zero stands for no excused bit: FlagsAre then accepts only the exact flags.
constexpr int kAddedOpenFlag = 0;
#endif

// An example on a build that excuses O_LARGEFILE: for a wanted O_RDWR, both O_RDWR and O_RDWR |
// O_LARGEFILE pass, while O_RDWR | O_CLOEXEC fails.
bool FlagsAre(int got, int want) {
    return got == want || (kAddedOpenFlag != 0 && got == (want | kAddedOpenFlag));
}

// A free is not among these; CheckOpen, CheckTransfer or CheckEnd rejects it as a call out of
// place.
bool IsAllocation(const CallEvent& e) {
    return e.kind == CallEvent::kMalloc || e.kind == CallEvent::kCalloc ||
           e.kind == CallEvent::kRealloc;
}

// Walks the calls of one sysfs_read or sysfs_write in order.
class OneShotWalk {
  public:
    // Keeps references, not copies: the call, the events and the world must outlive the walk, and
    // moved_ later points into the events.
    OneShotWalk(const OneShotCall& call, const std::vector<CallEvent>& events,
                const OneShotWorld& world)
        : call_(call),
          events_(events),
          world_(world),
          reading_(call.function == OneShotFunction::kSysfsRead),
          transfer_(reading_ ? CallEvent::kRead : CallEvent::kWrite),
          read_or_write_(reading_ ? "read" : "write") {}

    // Returns the first broken rule, or an empty string when all hold. The order matters: each
    // step starts at the i_ the one before left, and the result and memory checks rely on the
    // failed_, fd_ and count_ that the walk has settled.
    std::string Check() {
        // Scanned ahead of the walk, so that an allocation is named as such wherever it stands and
        // not reported as a missing open or transfer.
        for (size_t i = 0; i < events_.size(); ++i) {
            if (IsAllocation(events_[i])) {
                return At(i, "a one-shot call allocated");
            }
        }
        std::string broken = CheckOpen();
        // After a failed open fd_ is still -1, so no transfer is expected and CheckEnd rejects one
        // if it comes.
        if (broken.empty() && fd_ >= 0) {
            broken = CheckTransfer();
        }
        if (broken.empty()) {
            broken = CheckEnd();
        }
        if (broken.empty()) {
            broken = CheckResult();
        }
        // An empty before means the caller's memory was not given, so there is nothing to compare.
        if (broken.empty() && !call_.before.empty()) {
            broken = reading_ ? CheckReadBuffer() : CheckData();
        }
        return broken;
    }

  private:
    // Adds to a broken rule the call that broke it. An index at the end of the events is allowed,
    // since a missing call is noticed only there.
    std::string At(size_t i, const std::string& rule) const {
        if (i >= events_.size()) {
            return rule + " (after the last call)";
        }
        return rule + " (call " + std::to_string(i) + ": " + ShowCall(events_[i]) + ")";
    }

    // Takes the outcome of the call at i_: whether it was interrupted, to be
    // repeated; else, when it failed, the failure and its error.
    bool Repeated(const CallEvent& e) {
        // Advances on every outcome, so a caller that still has to report this event must use i_ -
        // 1.
        ++i_;
        // An interruption leaves failed_ and err_ alone: only the outcome that ends the repeats
        // counts. A folded run of interruptions is one event and takes one step.
        if (e.result == -1 && e.err == EINTR) {
            return true;
        }
        if (e.result < 0) {
            failed_ = true;
            err_ = e.err;
        }
        return false;
    }

    // The open: the path, O_RDONLY or O_RDWR alone, repeated while EINTR.
    std::string CheckOpen() {
        // Opens that give EINTR, EINTR and then 5 take three passes and leave fd_ at 5 and i_ at
        // 3. If the events end after an EINTR, the next pass finds no open and reports the missing
        // repeat.
        for (;;) {
            if (i_ == events_.size() || events_[i_].kind != CallEvent::kOpen) {
                return At(i_, i_ == 0 ? "the call did not begin with an open of the path"
                                      : "an interrupted open was not repeated");
            }
            const CallEvent& e = events_[i_];
            if (e.path != call_.path || !FlagsAre(e.flags, reading_ ? O_RDONLY : O_RDWR)) {
                return At(i_, reading_ ? "the open is not of the path with O_RDONLY alone"
                                       : "the open is not of the path with O_RDWR alone");
            }
            if (Repeated(e)) {
                continue;
            }
            if (!failed_) {
                fd_ = static_cast<int>(e.result);
            }
            return "";
        }
    }

    // One read of max_len bytes into buf, or one write of the len bytes of
    // data, through the descriptor the open gave, repeated while EINTR.
    std::string CheckTransfer() {
        for (;;) {
            if (i_ == events_.size() || events_[i_].kind != transfer_) {
                // The event before i_ tells the two cases apart: it is a transfer only if this
                // loop has just taken an interrupted one, and otherwise it is the open.
                return At(i_, i_ > 0 && events_[i_ - 1].kind == transfer_
                                  ? "an interrupted " + read_or_write_ + " was not repeated"
                                  : std::string(reading_ ? "the opened file was not read once"
                                                         : "the opened file was not written once"));
            }
            const CallEvent& e = events_[i_];
            if (e.fd != fd_) {
                return At(i_, "a " + read_or_write_ + " not of the descriptor the open gave");
            }
            // With system calls only, buffer addresses are not compared.
            if (!world_.system_calls_only && e.buf != call_.buf) {
                return At(i_, reading_ ? "a read not into the caller's buffer"
                                       : "a write not of the caller's data");
            }
            if (e.count != call_.limit) {
                return At(i_,
                          reading_ ? "a read not for max_len bytes" : "a write not of len bytes");
            }
            // The offered bytes can be compared only when the recording shows them and the
            // caller's memory was given. With at 4 and a limit of 3, they must equal bytes 4 to 6
            // of before.
            if (!reading_ && world_.data_shown && !call_.before.empty() &&
                e.data != call_.before.substr(call_.at, call_.limit)) {
                return At(i_, "a write that offered other bytes than the caller's len bytes");
            }
            if (Repeated(e)) {
                continue;
            }
            if (failed_) {
                return "";
            }
            // Checked before count_ is set, because CheckReadBuffer uses count_ to place the NUL.
            // A count below the limit, even 0, is a success.
            if (e.result > static_cast<long long>(call_.limit)) {
                return At(i_ - 1, "the C library moved more bytes than asked");
            }
            count_ = static_cast<size_t>(e.result);
            // Kept for the bytes it delivered, which CheckReadBuffer lays over the caller's
            // memory.
            moved_ = &e;
            return "";
        }
    }

    // After the transfer: the descriptor closed once; on a failure, one
    // line that names the failed call's error. Nothing else, and nothing
    // repeated. Which of the C library's functions describes the error is
    // the library's affair: only the line's text counts.
    std::string CheckEnd() {
        // The close and the log line are tracked by flags and not by position, so either may come
        // first.
        bool closed = false;
        bool logged = false;
        for (; i_ < events_.size(); ++i_) {
            const CallEvent& e = events_[i_];
            if (e.kind == CallEvent::kStrerror || e.kind == CallEvent::kStrerrorR) {
                continue;
            }
            if (e.kind == CallEvent::kClose) {
                if (fd_ < 0) {
                    return At(i_, "a close of a descriptor no open gave");
                }
                if (closed) {
                    return At(i_, "the descriptor was closed twice");
                }
                if (e.fd != fd_) {
                    return At(i_, "a close of another descriptor than the open gave");
                }
                closed = true;
            } else if (e.kind == CallEvent::kLog && !world_.system_calls_only) {
                if (!failed_) {
                    return At(i_, "a line logged on success");
                }
                if (logged) {
                    return At(i_, "a failure logged a second line");
                }
                // 6 is the value of ANDROID_LOG_ERROR; a log event carries its priority in flags
                // and its tag in path.
                if (e.flags != 6 || e.path != "libkelvaro") {
                    return At(i_, "a line not at ANDROID_LOG_ERROR under the tag libkelvaro");
                }
                if (e.data != OneShotFailureLine(call_.path, world_.describe(err_))) {
                    return At(i_,
                              "the line is not \"<path>: <error>\\n\" with the text of the "
                              "failed call's error cut to its first " +
                                  std::to_string(kErrorTextCut) + " characters: want " +
                                  Quoted(OneShotFailureLine(call_.path, world_.describe(err_))));
                }
                logged = true;
            } else if (e.kind == CallEvent::kOpen) {
                return At(i_, failed_ && fd_ < 0 ? "a failed open was repeated" : "a second open");
            } else if (e.kind == transfer_) {
                return At(i_, fd_ < 0   ? "a " + read_or_write_ + " with no descriptor opened"
                              : failed_ ? "a failed " + read_or_write_ + " was repeated"
                                        : "a second " + read_or_write_);
            } else {
                return At(i_, "a call the contract does not make");
            }
        }
        // Needed after the loop, since only the end of the events shows that a close or a line
        // never came.
        if (fd_ >= 0 && !closed) {
            return At(i_, "the descriptor the open gave was not closed");
        }
        if (failed_ && !world_.system_calls_only && !logged) {
            return At(i_, "a failure logged no line");
        }
        return "";
    }

    // The byte count plays no part: a read at end of file or a short write must return 1 too.
    std::string CheckResult() const {
        const int want = failed_ ? -1 : 1;
        if (call_.result == want) {
            return "";
        }
        return std::string(failed_ ? "a failure"
                                   : "a call whose open and " + read_or_write_ + " went through") +
               " returned " + std::to_string(call_.result) + ", not " + std::to_string(want);
    }

    // The bytes read and a NUL behind them, at buf; every other byte of the
    // caller's memory as it was, in each part of it seen. A failure writes
    // nothing.
    std::string CheckReadBuffer() const {
        // The memory can be larger than the part in before, with other parts in also_seen; size is
        // then its whole extent. When size is 0, before is all of it.
        const size_t size = call_.size != 0 ? call_.size : call_.before.size();
        if (call_.after.size() != call_.before.size() || call_.at + call_.limit + 1 > size) {
            return "the caller's memory given is not max_len + 1 bytes at buf or more";
        }
        // Builds the expected memory from the old one. With at 4, a limit of 8 and 3 bytes read,
        // bytes 4 to 6 become the data, byte 7 the NUL, and the rest, bytes 8 to 12 included, must
        // be unchanged.
        std::string want = call_.before;
        // Lies past the end, as a failed read places no NUL.
        size_t nul = want.size();
        if (!failed_) {
            if (call_.at + count_ + 1 > want.size()) {
                return "the bytes read and their NUL are not in the caller's memory seen";
            }
            if (world_.data_shown) {
                want.replace(call_.at, count_, moved_->data);
            } else {
                // Without the delivered bytes, the ones found are taken as expected, so this range
                // always matches and only the NUL and the bytes around the range are tested.
                want.replace(call_.at, count_, call_.after, call_.at, count_);
            }
            nul = call_.at + count_;
            want[nul] = '\0';
        }
        std::string broken = Unchanged(0, want, call_.after, nul);
        for (const OneShotCall::Seen& seen : call_.also_seen) {
            if (!broken.empty()) {
                break;
            }
            // Every other part must start at or after the end of before. The NUL lies inside
            // before, so each difference in such a part is reported as a byte outside the bytes
            // read.
            if (seen.after.size() != seen.before.size() ||
                seen.offset + seen.before.size() > size || seen.offset < call_.before.size()) {
                return "a part of the caller's memory seen is not of it, or not after its start";
            }
            broken = Unchanged(seen.offset, seen.before, seen.after, nul);
        }
        return broken;
    }

    // Compares a part of the caller's memory, at offset from buf - at, with
    // what it should hold.
    std::string Unchanged(size_t offset, const std::string& want, const std::string& after,
                          size_t nul) const {
        for (size_t k = 0; k < want.size(); ++k) {
            if (after[k] == want[k]) {
                continue;
            }
            const size_t j = offset + k;
            // The index is relative to buf and negative ahead of it: with at 4, byte 2 is shown as
            // buf[-2].
            const std::string where = "buf[" + std::to_string(static_cast<long>(j - call_.at)) + "]";
            // Comes first because after a failure no byte may change, whatever its place.
            if (failed_) {
                return "a failed sysfs_read wrote into the caller's memory, at " + where;
            }
            if (j == nul) {
                return "no NUL behind the bytes read, at " + where;
            }
            if (j >= call_.at && j < nul) {
                return where + " does not hold the byte read";
            }
            return "a byte outside the bytes read and their NUL changed, at " + where;
        }
        return "";
    }

    // sysfs_write only reads its data.
    std::string CheckData() const {
        if (call_.after.size() != call_.before.size() ||
            call_.at + call_.limit > call_.before.size()) {
            return "the caller's memory given does not hold len bytes at data";
        }
        // Compares all the memory given, including what lies before and after the len bytes.
        for (size_t j = 0; j < call_.before.size(); ++j) {
            if (call_.after[j] != call_.before[j]) {
                return "sysfs_write changed the caller's memory, at data[" +
                       std::to_string(static_cast<long>(j - call_.at)) + "]";
            }
        }
        return "";
    }

    const OneShotCall& call_;
    const std::vector<CallEvent>& events_;
    const OneShotWorld& world_;
    // Must stay declared ahead of transfer_ and read_or_write_: members are initialised in
    // declaration order, and both are derived from it.
    const bool reading_;
    const CallEvent::Kind transfer_;
    const std::string read_or_write_;
    // Index of the next event to judge, shared by the three steps that walk the events.
    size_t i_ = 0;
    // Stays -1 until an open succeeds, which is how the later steps know whether a transfer and a
    // close are due.
    int fd_ = -1;
    // Set by a failed open or a failed transfer alike; err_ has a meaning only when this is true.
    bool failed_ = false;
    int err_ = 0;
    size_t count_ = 0;
    const CallEvent* moved_ = nullptr;
};

}  // namespace

// A description of 100 characters keeps its first 79; one of 79 or fewer is kept whole. The path
// is never cut.
std::string OneShotFailureLine(const std::string& path, const std::string& description) {
    return path + ": " + description.substr(0, kErrorTextCut) + "\n";
}

std::string CheckOneShot(const OneShotCall& call, const std::vector<CallEvent>& events,
                         const OneShotWorld& world) {
    // CheckEnd needs the description to build the expected line, but it judges no line when only
    // system calls are seen, so such a world may go without one.
    if (!world.describe && !world.system_calls_only) {
        return "the world has no description of errors";
    }
    return OneShotWalk(call, events, world).Check();
}

}  // namespace kelvaro_test
