/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "judged_call.h"

#include <errno.h>
#include <string.h>

#include "../contract/one_shot_contract.h"
#include "../contract/show_call.h"
#include "../interposed/libc_interpose.h"
#include "../interposed/log_capture.h"

namespace kelvaro_test {

void SetVerdict(Judged* judged, const std::string& verdict) {
    judged->verdict = verdict.empty() ? "" : verdict + "\n" + ShowCalls(judged->calls);
    // The same lines went to the capture; a later call starts without them.
    TakeLog();
}

namespace {

OneShotWorld TheWorld() {
    OneShotWorld world;
    world.describe = Described;
    return world;
}

}  // namespace

std::vector<std::string> LoggedLines(const Judged& judged) {
    std::vector<std::string> lines;
    for (const CallEvent& e : judged.calls) {
        if (e.kind == CallEvent::kLog) {
            lines.push_back(e.data);
        }
    }
    return lines;
}

size_t CallsOf(const Judged& judged, CallEvent::Kind kind) {
    size_t n = 0;
    for (const CallEvent& e : judged.calls) {
        n += e.kind == kind ? static_cast<size_t>(e.times) : 0;
    }
    return n;
}

std::string Described(int err) {
    Answers& in_force = AnswersInForce();
    NotRecorded quiet;
    return in_force.Description(err);
}

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(0x80 | ((i * 29 + 7) & 0x7f));
    }
    return bytes;
}

Judged JudgedOneShot(OneShotCall call, const std::function<int(char*)>& run) {
    std::string memory = call.before;
    call.buf = &memory[call.at];
    Judged judged;
    {
        CallRecording recording;
        call.result = run(&memory[call.at]);
        judged.calls = recording.Take();
    }
    call.after = memory;
    judged.result = call.result;
    if (call.function == OneShotFunction::kSysfsRead) {
        for (const CallEvent& e : judged.calls) {
            if (e.kind == CallEvent::kRead && e.result >= 0) {
                judged.text = memory.substr(call.at, static_cast<size_t>(e.result));
            }
        }
    }
    SetVerdict(&judged, CheckOneShot(call, judged.calls, TheWorld()));
    return judged;
}

RereadCall JudgedReread::Poll(reread_data& record, std::string* verdict, size_t kept_bytes) {
    RereadCall call;
    call.before = record;
    if (reread_ == nullptr) {
        *verdict = "no library to call";
        return call;
    }
    {
        CallRecording recording(kept_bytes);
        errno = 0;
        call.result = reread_(&record);
        call.err = errno;
        call.events = recording.Take();
    }
    call.after = record;
    *verdict = model_.Judge(call);
    if (!verdict->empty()) {
        *verdict += "\n" + ShowCalls(call.events);
    }
    // The lines are among the calls; a later call starts without them.
    TakeLog();
    return call;
}

}  // namespace kelvaro_test
