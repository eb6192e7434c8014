#include "runner/gdb_packet.h"

namespace runner::gdb {

std::optional<Incoming> PacketReader::next() {
    using Kind = Incoming::Kind;
    while (pos_ < buffer_.size()) {
        const char c = buffer_[pos_++];
        switch (state_) {
        case State::Idle:
            if (c == '$' || c == '%') {
                state_ = State::Payload;
                payload_.clear();
                overlong_ = false;
                notification_ = c == '%';
                sum_ = 0;
            } else if (c == '+' || c == '-' || c == '\x03') {
                return Incoming{c == '+' ? Kind::Ack : c == '-' ? Kind::Nak : Kind::Interrupt, {}};
            }
            break; // junk between packets
        case State::Payload:
            if (c == '#') {
                state_ = State::Check1;
            } else if (c == '$') {
                payload_.clear(); // the packet before was cut short: this one starts afresh
                overlong_ = false;
                notification_ = false;
                sum_ = 0;
            } else {
                sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
                if (payload_.size() < kPacketSize)
                    payload_.push_back(c);
                else
                    overlong_ = true;
            }
            break;
        case State::Check1:
        case State::Check2: {
            const int d = hexDigit(c);
            if (state_ == State::Check1) {
                check_ = static_cast<uint8_t>(d < 0 ? 0 : d << 4);
                checkDigits_ = d < 0 ? 0 : 1;
                state_ = State::Check2;
                break;
            }
            check_ = static_cast<uint8_t>(check_ | (d < 0 ? 0 : d));
            checkDigits_ += d < 0 ? 0 : 1;
            state_ = State::Idle;
            const bool good = checkDigits_ == 2 && check_ == sum_;
            if (!good) return Incoming{Kind::BadChecksum, {}};
            if (overlong_) return Incoming{Kind::Overlong, {}};
            return Incoming{notification_ ? Kind::Notification : Kind::Packet, std::move(payload_)};
        }
        }
    }
    // Everything seen so far is consumed (a partial packet lives in payload_).
    buffer_.clear();
    pos_ = 0;
    return std::nullopt;
}

namespace {

constexpr char kDigits[] = "0123456789abcdef";

std::string framed(char start, std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 4);
    out.push_back(start);
    uint8_t sum = 0;
    auto put = [&](char c) {
        out.push_back(c);
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    };
    for (const char c : payload) {
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            put('}');
            put(static_cast<char>(c ^ 0x20));
        } else {
            put(c);
        }
    }
    out.push_back('#');
    out.push_back(kDigits[sum >> 4]);
    out.push_back(kDigits[sum & 15]);
    return out;
}

} // namespace

std::string frame(std::string_view payload) { return framed('$', payload); }
std::string notification(std::string_view payload) { return framed('%', payload); }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<uint64_t> parseHex(std::string_view text) {
    if (text.empty() || text.size() > 16) return std::nullopt;
    uint64_t v = 0;
    for (const char c : text) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    return v;
}

std::string toHex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]);
        const int lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return out;
}

std::string hexWord(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    return toHex(bytes);
}

std::optional<uint32_t> parseHexWord(std::string_view eightDigits) {
    if (eightDigits.size() != 8) return std::nullopt;
    const auto bytes = fromHex(eightDigits);
    if (!bytes) return std::nullopt;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>((*bytes)[static_cast<std::size_t>(i)]);
    return v;
}

std::optional<std::string> unescapeBinary(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] != '}') {
            out.push_back(data[i]);
            continue;
        }
        if (++i == data.size()) return std::nullopt;
        out.push_back(static_cast<char>(data[i] ^ 0x20));
    }
    return out;
}

} // namespace runner::gdb
