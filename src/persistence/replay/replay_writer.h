// The replay writer: all disk work of replay capture, off the emulation thread.
//
// The emulation thread (the only producer) puts records into a lock-free single-producer
// single-consumer byte ring of 32 MiB; one writer thread drains them in order into the open
// segment's text file and its ".state" checkpoint file, copies and writes the files that go
// beside a segment, and removes old ones. An enqueue never blocks: a record that does not fit
// is refused (status 1, transient), an impossible record sets status 2 and a failed file
// operation in the thread sets status 3; 2 and 3 are final.
//
// A record is a 136-byte little-endian header followed by its payload, laid end to end in the
// ring and split (never moved) where it reaches the end. The thread writes two lines itself:
// "S <offset> <size> <hash> <tag>" after each checkpoint and "H <frame>" with one hash per
// fingerprint part; a part flagged unchanged repeats the hash printed for that position earlier
// in the segment (0 when none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantor::debug {

inline constexpr uint64_t kReplayRingBytes = 0x2000000;  // 32 MiB
inline constexpr uint64_t kReplayRecordHeaderBytes = 136;
inline constexpr uint32_t kReplayMaxFingerprintParts = 12;

struct ReplayFingerprintPart {
    const void* data = nullptr;
    uint64_t size = 0;
    bool unchanged = false;
};

using ReplayPathPairs = std::vector<std::pair<std::string, std::string>>;

class ReplayWriter {
public:
    // A writer with its thread running, or none when the thread cannot be started. Tests may
    // ask for one without its thread, place the ring positions and start it afterwards.
    static std::unique_ptr<ReplayWriter> create(bool start_thread = true);
    // Stops and joins the thread (every accepted record reaches the disk first).
    ~ReplayWriter();
    ReplayWriter(const ReplayWriter&) = delete;
    ReplayWriter& operator=(const ReplayWriter&) = delete;

    struct Impl;
    std::unique_ptr<Impl> impl;

private:
    ReplayWriter();
};

bool replay_writer_open_segment(ReplayWriter* w, const std::string& path, const std::string& header,
                                const ReplayPathPairs& copies, const ReplayPathPairs& writes);
bool replay_writer_put_checkpoint(ReplayWriter* w, const void* data, uint64_t length, char tag);
bool replay_writer_put_text(ReplayWriter* w, const std::string& text);
bool replay_writer_put_fingerprint(ReplayWriter* w, uint64_t frame, const ReplayFingerprintPart* parts,
                                   uint32_t count);
bool replay_writer_remove_file(ReplayWriter* w, const std::string& path);
bool replay_writer_close_segment(ReplayWriter* w);
// 2 invalid or oversized record, 3 file write failed, else 1 when the last enqueue found no
// room, else 0.
int replay_writer_status(const ReplayWriter* w);
const char* replay_writer_status_text(const ReplayWriter* w);
// Room for the next record, its 136-byte header included.
uint32_t replay_writer_free_bytes(const ReplayWriter* w);
// Stops the thread after it performed every accepted record and closed both files (once);
// the text of status 2 or 3, else none. The transient full state is not reported.
const char* replay_writer_finish(ReplayWriter* w);
void replay_writer_destroy(std::unique_ptr<ReplayWriter>& w);

// Copies a file byte for byte; a missing source is not an error and creates nothing.
bool replay_copy_file(const std::string& source, const std::string& destination);
// Appends a u32 byte count and the bytes (the open-segment payload's strings).
void replay_append_string(std::vector<uint8_t>& out, const std::string& s);

// Test seams: the ring positions of a writer whose thread has not started, and the start.
void replay_writer_place_for_tests(ReplayWriter* w, uint64_t read_index, uint64_t write_index);
bool replay_writer_start_for_tests(ReplayWriter* w);

}  // namespace vantor::debug
