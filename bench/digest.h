// A fingerprint of a run: every record (a bus operation, a handler entry, a frame, ...) folded into
// one FNV-1a hash, byte by byte, with the number of records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>

namespace bench {

struct Digest {
    uint64_t hash = 0xcbf29ce484222325ull;
    uint64_t count = 0;
    void add(uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (v >> (8 * i)) & 0xFFu;
            hash *= 0x100000001b3ull;
        }
    }
    void record(std::initializer_list<uint64_t> values) {
        for (uint64_t v : values) add(v);
        ++count;
    }
    void print(const char* what) const {
        std::printf("%-10s %12llu records, digest %016llx\n", what, static_cast<unsigned long long>(count),
                    static_cast<unsigned long long>(hash));
    }
};

} // namespace bench
