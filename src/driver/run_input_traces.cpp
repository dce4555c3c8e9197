// The key traces and the assist script of a run: a trace written or replayed, never both.
#include <cstdio>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/env.h"
#include "driver/run_loop.h"

namespace vantor {

namespace {

int open_record(const RunConfig& c, InputTraces& traces) {
    // Mode "w" empties an existing file. `traces` owns the handle, which stays open after this
    // returns so the run loop can add one line per new frame.
    traces.record.reset(std::fopen(traces.record_path.c_str(), "w"));
    if (!traces.record) {
        std::fprintf(stderr, "[vantor:runtime] could not create input trace %s\n", traces.record_path.c_str());
        return 1;
    }
    std::fputs("# vantor-keyinput-v1\n# frame,keyinput_active_low\n", traces.record.get());
    // Puts the header in the file at once, so even a run that ends early leaves a recognizable
    // trace.
    std::fflush(traces.record.get());
    if (!c.quiet) std::printf("input_record=ENABLED path=\"%s\"\n", traces.record_path.c_str());
    return kGoOn;
}

int read_replay(const RunConfig& c, const std::string& path, InputTraces& traces) {
    std::vector<uint8_t> bytes;
    std::string why;
    // The last argument is 268,435,456 bytes (256 MiB). Every status but `ok` refuses the launch.
    if (read_file(path, &bytes, &why, 256u << 20) != ReadStatus::ok) {
        std::fprintf(stderr, "[vantor:runtime] could not open input trace %s\n", path.c_str());
        return 1;
    }
    std::string message;
    // A trace that parses to no events leaves the schedule empty, and the run loop then treats the
    // run as having no replay.
    if (!parse_key_trace(path, std::string(bytes.begin(), bytes.end()), traces.schedule, &message)) {
        std::fputs(message.c_str(), stderr);
        return 1;
    }
    if (!c.quiet) std::printf("input_replay=ENABLED path=\"%s\" events=%zu\n", path.c_str(), traces.schedule.size());
    return kGoOn;
}

// Parses the script to refuse a bad one before the loop starts; the events are used for the count
// and dropped on return.
int check_assist_script(const RunConfig& c) {
    auto script = env::text("VANTOR_ASSIST_SCRIPT");
    if (!script || script->empty()) return kGoOn;
    std::vector<AssistEvent> events;
    std::string message;
    if (!parse_assist_script(*script, events, &message)) {
        std::fputs(message.c_str(), stderr);
        return 1;
    }
    if (!c.quiet) std::printf("assist_script=ENABLED events=%zu\n", events.size());
    return kGoOn;
}

int open_traces_and_script(Run& r, InputTraces& traces) {
    const RunConfig& c = r.config;
    auto record = env::text("VANTOR_INPUT_RECORD");
    auto replay = env::text("VANTOR_INPUT_REPLAY");
    const bool recording = record && !record->empty();
    const bool replaying = replay && !replay->empty();
    // Checked before either file is touched, so a refused launch doesn't empty an existing
    // recording.
    if (recording && replaying) {
        std::fprintf(stderr, "[vantor:runtime] VANTOR_INPUT_RECORD and VANTOR_INPUT_REPLAY are mutually exclusive\n");
        return 1;
    }
    if (recording) {
        traces.record_path = *record;
        if (int code = open_record(c, traces); code != kGoOn) return code;
    }
    if (replaying) {
        if (int code = read_replay(c, *replay, traces); code != kGoOn) return code;
    } else if (!c.quiet) {
        std::printf("input_replay=DISABLED\n");
    }
    return check_assist_script(c);
}

}  // namespace

// The services are already running here, so each failure goes through `finish_launch_failure`,
// which stops them and gives exit code 1.
int open_input_traces(Run& r, InputTraces& traces) {
    if (open_traces_and_script(r, traces) != kGoOn) return finish_launch_failure(r);
    std::fflush(stdout);
    return kGoOn;
}

}  // namespace vantor
