// Fuzz target for the GDB remote protocol's framing and encodings (runner/gdb_packet.h). The bytes
// are taken as a client's stream (cut into pieces: the same items whatever the cuts), as a payload
// to frame and read back, and as text for the hex and binary decoders (round trips, no overflow
// on long numbers). Any crash, sanitizer report or broken promise (checked below) is a finding.
#include "fuzz/promise.h"
#include "runner/gdb_packet.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace runner::gdb;

namespace {

std::vector<Incoming> readAll(PacketReader& reader) {
    std::vector<Incoming> items;
    while (auto in = reader.next()) items.push_back(std::move(*in));
    return items;
}

bool sameItems(const std::vector<Incoming>& a, const std::vector<Incoming>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].payload != b[i].payload) return false;
    }
    return true;
}

uint8_t checksum(std::string_view s) {
    uint8_t sum = 0;
    for (const char c : s) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return sum;
}

// The stream fed whole and fed in pieces (their lengths from the stream's own bytes) gives the
// same items; a packet's payload is what stood between its `$` and `#`, checksum and all.
void checkReader(std::string_view stream) {
    PacketReader whole;
    whole.feed(stream);
    const auto items = readAll(whole);

    PacketReader pieces;
    std::vector<Incoming> cut;
    for (std::size_t at = 0, i = 0; at < stream.size(); ++i) {
        const std::size_t n = 1 + static_cast<uint8_t>(stream[i % stream.size()]) % 7;
        pieces.feed(stream.substr(at, n));
        at += std::min(n, stream.size() - at);
        for (auto& in : readAll(pieces)) cut.push_back(std::move(in));
    }
    require(sameItems(items, cut), "the items do not depend on how the stream is cut");
    require(whole.midPacket() == pieces.midPacket(), "both readers end in the same state");

    for (const auto& in : items) {
        const bool framed = in.kind == Incoming::Kind::Packet || in.kind == Incoming::Kind::Notification;
        require(framed || in.payload.empty(), "only a packet carries a payload");
        if (!framed) continue;
        require(in.payload.size() <= kPacketSize, "a payload is at most PacketSize");
        require(in.payload.find_first_of("$#") == std::string::npos, "a payload holds no framing byte");
        const std::string start = std::string(1, in.kind == Incoming::Kind::Packet ? '$' : '%') + in.payload + "#";
        bool found = false;
        for (auto at = stream.find(start); at != std::string_view::npos && !found; at = stream.find(start, at + 1)) {
            const std::size_t digits = at + start.size();
            found = digits + 2 <= stream.size() && hexDigit(stream[digits]) >= 0 && hexDigit(stream[digits + 1]) >= 0 &&
                    hexDigit(stream[digits]) * 16 + hexDigit(stream[digits + 1]) == checksum(in.payload);
        }
        require(found, "a packet is what the stream held, with its checksum");
    }
}

// frame() and notification() read back as one item whose payload unescapes to the original.
void checkFraming(std::string_view payload) {
    for (const bool isNotification : {false, true}) {
        const std::string bytes = isNotification ? notification(payload) : frame(payload);
        require(bytes.size() >= 4 && bytes[0] == (isNotification ? '%' : '$') && bytes[bytes.size() - 3] == '#',
                "a framed packet is $...#cc");
        const std::string_view escaped = std::string_view(bytes).substr(1, bytes.size() - 4);
        require(escaped.find_first_of("$#*") == std::string_view::npos, "the framing bytes are escaped");
        const auto back = unescapeBinary(escaped);
        require(back && *back == payload, "the escapes undo");

        PacketReader reader;
        reader.feed(bytes);
        const auto items = readAll(reader);
        require(items.size() == 1 && !reader.midPacket(), "a framed packet is one item");
        if (escaped.size() > kPacketSize) {
            require(items[0].kind == Incoming::Kind::Overlong, "a framed packet over PacketSize is overlong");
            continue;
        }
        require(items[0].kind == (isNotification ? Incoming::Kind::Notification : Incoming::Kind::Packet),
                "a framed packet reads back with a good checksum");
        require(items[0].payload == escaped, "the payload reads back as sent");
    }
}

bool allHex(std::string_view s) {
    for (const char c : s) {
        if (hexDigit(c) < 0) return false;
    }
    return true;
}

void checkHex(std::string_view text) {
    // toHex and fromHex
    const std::string hex = toHex(text);
    require(hex.size() == 2 * text.size(), "two digits a byte");
    const auto back = fromHex(hex);
    require(back && *back == text, "fromHex undoes toHex");
    const auto decoded = fromHex(text);
    require(decoded.has_value() == (text.size() % 2 == 0 && allHex(text)), "fromHex takes even runs of hex digits");
    if (decoded) {
        std::string lower(text);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        require(toHex(*decoded) == lower, "toHex undoes fromHex");
    }

    // parseHex: one to 16 digits, the value they write
    const auto value = parseHex(text);
    require(value.has_value() == (!text.empty() && text.size() <= 16 && allHex(text)), "parseHex takes 1 to 16 digits");
    if (value) {
        uint64_t expected = 0;
        for (const char c : text) expected = expected * 16 + static_cast<uint64_t>(hexDigit(c));
        require(*value == expected, "parseHex gives the digits' value");
    }

    // hexWord and parseHexWord
    uint32_t word = 0;
    for (std::size_t i = 0; i < text.size() && i < 4; ++i)
        word |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
    require(parseHexWord(hexWord(word)) == word, "parseHexWord undoes hexWord");
    const auto parsedWord = parseHexWord(text);
    require(parsedWord.has_value() == (text.size() == 8 && allHex(text)), "parseHexWord takes 8 digits");
    if (parsedWord) require(hexWord(*parsedWord) == toHex(*fromHex(text)), "parseHexWord reads little-endian bytes");

    // unescapeBinary: a lone `}` at the end is malformed, any other escape stands for one byte
    const auto raw = unescapeBinary(text);
    std::size_t escapes = 0;
    bool lone = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '}') continue;
        if (i + 1 == text.size()) lone = true;
        ++escapes;
        ++i;
    }
    require(raw.has_value() == !lone, "unescapeBinary refuses only a lone `}` at the end");
    if (raw) require(raw->size() == text.size() - escapes, "an escape gives one byte");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkReader(bytes);
    checkFraming(bytes);
    checkHex(bytes);
    return 0;
}
