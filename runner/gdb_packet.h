// The framing of the GDB remote serial protocol: `$payload#cc` packets with a modulo-256
// checksum, `+`/`-` acknowledgements, the interrupt byte 0x03, and the hex and binary encodings
// of the packets' contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace runner::gdb {

// The largest packet (payload bytes between `$` and `#`) the server takes and sends; announced
// to the client in qSupported.
inline constexpr std::size_t kPacketSize = 0x4000;

// What the byte stream from the client holds next.
struct Incoming {
    enum class Kind : uint8_t {
        Packet,       // a whole packet with a good checksum: `payload`
        Notification, // `%payload#cc` with a good checksum (what a server sends in non-stop mode)
        BadChecksum,  // a whole packet whose checksum does not match (answered with `-`)
        Overlong,     // a packet longer than kPacketSize (its bytes were dropped)
        Interrupt,    // 0x03 outside a packet
        Ack,          // `+`
        Nak,          // `-`
    };
    Kind kind;
    std::string payload;
};

// Cuts the client's byte stream into packets. Bytes outside packets other than `+`, `-` and
// 0x03 are junk and dropped; a `$` inside a packet starts it afresh (the first was cut short).
// `%` starts a notification, framed as a packet.
class PacketReader {
public:
    void feed(std::string_view bytes) {
        buffer_.erase(0, pos_); // what was taken already
        pos_ = 0;
        buffer_.append(bytes);
    }
    // The next complete item, or nothing until more bytes arrive.
    std::optional<Incoming> next();
    // True while a packet has started but not ended.
    bool midPacket() const { return state_ != State::Idle; }

private:
    enum class State : uint8_t { Idle, Payload, Check1, Check2 };
    std::string buffer_;
    std::size_t pos_ = 0;
    State state_ = State::Idle;
    std::string payload_;
    bool overlong_ = false;
    bool notification_ = false;
    uint8_t sum_ = 0;
    uint8_t check_ = 0;
    int checkDigits_ = 0;
};

// `$payload#cc`, with `$`, `#`, `}` and `*` in the payload escaped as `}` and the byte xor 0x20.
std::string frame(std::string_view payload);
// A notification (`%name:payload#cc`) as non-stop mode sends stop events.
std::string notification(std::string_view payload);

// ---- contents ----
int hexDigit(char c); // -1 for a non-hex character
// A whole field of hex digits (at least one), at most 16 digits.
std::optional<uint64_t> parseHex(std::string_view text);
std::string toHex(std::string_view bytes);
// Hex pairs to bytes; nothing if the length is odd or a character is not a hex digit.
std::optional<std::string> fromHex(std::string_view hex);
// A 32-bit value as the target's little-endian bytes in hex (the register encoding).
std::string hexWord(uint32_t value);
std::optional<uint32_t> parseHexWord(std::string_view eightDigits);
// Removes the `}` escapes of binary data (X packets); nothing if it ends in a lone `}`.
std::optional<std::string> unescapeBinary(std::string_view data);

} // namespace runner::gdb
