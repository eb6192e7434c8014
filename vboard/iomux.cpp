#include "vboard/iomux.h"

#include "hal/regs/iomux_regs.h"
#include "vboard/gpio.h"

#include <bit>
#include <stdexcept>
#include <string>

namespace vboard {

namespace m = regs::iomux;

namespace {

// Slot -> pad (index: slot number - 1). Every pad of ports A and B has exactly one slot.
constexpr std::array<PadId, Iomux::kSlots> kSlotPads{{
    {'A', 0},  {'A', 1},  {'A', 28}, {'A', 4},  {'A', 7},  {'A', 9},  {'A', 2},  {'A', 3},  // 1-8
    {'A', 10}, {'A', 5},  {'A', 6},  {'A', 11}, {'B', 1},  {'A', 13}, {'A', 14}, {'A', 16}, // 9-16
    {'A', 17}, {'A', 18}, {'A', 8},  {'A', 19}, {'A', 20}, {'A', 21}, {'B', 6},  {'B', 7},  // 17-24
    {'B', 8},  {'B', 9},  {'B', 10}, {'A', 22}, {'A', 23}, {'B', 13}, {'A', 24}, {'B', 15}, // 25-32
    {'B', 16}, {'A', 12}, {'A', 25}, {'A', 26}, {'A', 15}, {'A', 27}, {'A', 29}, {'A', 30}, // 33-40
    {'A', 31}, {'B', 0},  {'B', 17}, {'B', 2},  {'B', 19}, {'B', 3},  {'B', 4},  {'B', 5},  // 41-48
    {'B', 11}, {'B', 12}, {'B', 14}, {'B', 18}, {'B', 20}, {'B', 21}, {'B', 22}, {'B', 25}, // 49-56
    {'B', 23}, {'B', 27}, {'B', 24}, {'B', 26}, {'B', 28}, {'B', 29}, {'B', 30}, {'B', 31}, // 57-64
}};

// (slot, function) -> peripheral signal.
constexpr const auto& kRoutes = regs::pins::kAll;

constexpr int padIndex(char port, int pin) { return (port == 'B' ? 32 : 0) + pin; }

constexpr std::array<int8_t, 64> makePadSlots() {
    std::array<int8_t, 64> slots{};
    for (int s = 0; s < Iomux::kSlots; ++s)
        slots[static_cast<size_t>(padIndex(kSlotPads[static_cast<size_t>(s)].port,
                                           kSlotPads[static_cast<size_t>(s)].pin))] = static_cast<int8_t>(s + 1);
    return slots;
}
constexpr std::array<int8_t, 64> kPadSlots = makePadSlots();

// The routes of one slot or one signal (at most two of each in the table), so that a change
// looks only at the routes it can concern.
constexpr int kMaxRoutes = 2;
struct RouteSet {
    std::array<FunctionRoute, kMaxRoutes> routes{};
    int count = 0;
    constexpr const FunctionRoute* begin() const { return routes.data(); }
    constexpr const FunctionRoute* end() const { return routes.data() + count; }
};

constexpr std::array<RouteSet, Iomux::kSlots> makeSlotRoutes() {
    std::array<RouteSet, Iomux::kSlots> sets{};
    for (const auto& r : kRoutes) {
        RouteSet& set = sets[static_cast<size_t>(r.pincm - 1)];
        set.routes[static_cast<size_t>(set.count++)] = r;
    }
    return sets;
}
constexpr std::array<RouteSet, Iomux::kSlots> kSlotRoutes = makeSlotRoutes();

constexpr std::array<RouteSet, static_cast<size_t>(Signal::Count)> makeSignalRoutes() {
    std::array<RouteSet, static_cast<size_t>(Signal::Count)> sets{};
    for (const auto& r : kRoutes) {
        RouteSet& set = sets[static_cast<size_t>(r.signal)];
        set.routes[static_cast<size_t>(set.count++)] = r;
    }
    return sets;
}
constexpr std::array<RouteSet, static_cast<size_t>(Signal::Count)> kSignalRoutes = makeSignalRoutes();

uint32_t functionOf(uint32_t cfg) { return (cfg & m::kFuncMask) >> m::kFuncShift; }

} // namespace

struct Iomux::Impl {
    struct PortContext {
        Iomux* self;
        size_t port; // 0: A, 1: B
    };
    std::array<std::unique_ptr<Net>, 64> pads; // by pad index
    std::array<Net*, kSlots> slotPads{};       // by slot index
    std::array<Gpio*, 2> gpio{};
    std::array<Net*, static_cast<size_t>(Signal::Count)> signals{};
    std::array<PortContext, 2> ports{};
    // By port: the pins whose slot selects plain GPIO (and is not analog), the only pads that a
    // change of the port's outputs can reach.
    std::array<uint32_t, 2> gpioPins{};
};

Iomux::Iomux() : impl_(std::make_unique<Impl>()) {
    for (int i = 0; i < 64; ++i) {
        const char port = i < 32 ? 'A' : 'B';
        const int pin = i % 32;
        impl_->pads[static_cast<size_t>(i)] = std::make_unique<Net>(std::string("P") + port + std::to_string(pin));
        const int slot = kPadSlots[static_cast<size_t>(i)] - 1;
        impl_->slotPads[static_cast<size_t>(slot)] = impl_->pads[static_cast<size_t>(i)].get();
    }
    impl_->ports = {{{this, 0}, {this, 1}}};
}

// A change of a port's outputs: each pad of a changed line whose slot selects plain GPIO takes
// the line's level, or floats while its output is disabled (the slot's pull stays as it is).
void Iomux::onGpioChange(void* context, Cycles t, uint32_t changed) {
    const auto* c = static_cast<const Impl::PortContext*>(context);
    Impl& impl = *c->self->impl_;
    changed &= impl.gpioPins[c->port];
    if (changed == 0) return;
    const Gpio& gpio = *impl.gpio[c->port];
    const uint32_t high = gpio.drivenHigh();
    const uint32_t low = gpio.drivenLow();
    const size_t base = c->port * 32;
    do {
        const int pin = std::countr_zero(changed);
        changed &= changed - 1;
        const uint32_t bit = 1u << pin;
        const Level l = (high & bit) ? Level::High : (low & bit) ? Level::Low : Level::Floating;
        impl.pads[base + static_cast<size_t>(pin)]->driveInternal(t, l);
    } while (changed != 0);
}

void Iomux::updateGpioPins(int index) {
    const uint32_t cfg = config_[static_cast<size_t>(index)];
    const PadId id = kSlotPads[static_cast<size_t>(index)];
    uint32_t& pins = impl_->gpioPins[id.port == 'B' ? 1 : 0];
    const uint32_t bit = 1u << id.pin;
    if ((cfg & m::kAnalog) == 0 && functionOf(cfg) == m::kFuncGpio) {
        pins |= bit;
    } else {
        pins &= ~bit;
    }
}

Iomux::~Iomux() = default;

PadId Iomux::padOf(int pincm) {
    if (pincm < 1 || pincm > kSlots) throw std::out_of_range("no pin-mux slot PINCM" + std::to_string(pincm));
    return kSlotPads[static_cast<size_t>(pincm - 1)];
}

int Iomux::slotOf(char port, int pin) {
    if ((port != 'A' && port != 'B') || pin < 0 || pin > 31) throw std::out_of_range("no such pad");
    return kPadSlots[static_cast<size_t>(padIndex(port, pin))];
}

std::span<const FunctionRoute> Iomux::routes() { return kRoutes; }

Net& Iomux::pad(char port, int pin) {
    (void)slotOf(port, pin); // range check
    return *impl_->pads[static_cast<size_t>(padIndex(port, pin))];
}

namespace {
constexpr RegisterDecl kIomuxRegisters[] = {
    {m::pincm(0), "PINCM", Access::ReadWrite, 0, Iomux::kSlots}, // PINCM1 .. PINCM64
};
constexpr RegisterSet kRegisters{"IOMUX", kIomuxRegisters};
} // namespace

const RegisterSet& Iomux::registers() { return kRegisters; }

uint32_t Iomux::read(uint32_t offset, Cycles /*now*/) {
    const uint32_t index = offset / 4;
    if (offset % 4 != 0 || index >= kSlots) {
        kRegisters.require(offset, false);
        return 0;
    }
    return config_[index];
}

void Iomux::write(uint32_t offset, uint32_t value, Cycles now) {
    const uint32_t index = offset / 4;
    if (offset % 4 != 0 || index >= kSlots) {
        kRegisters.require(offset, true);
        return;
    }
    // The same configuration again changes nothing.
    const uint32_t cfg = value & m::kWritableMask;
    if (cfg == config_[index]) return;
    sync(now);
    const uint32_t oldFunc = functionOf(config_[index]);
    config_[index] = cfg;
    const uint32_t newFunc = functionOf(cfg);
    const auto concerned = [&](const FunctionRoute& r) {
        return isInput(r.signal) && (r.function == oldFunc || r.function == newFunc);
    };
    updateGpioPins(static_cast<int>(index));
    updateRouting(static_cast<int>(index));
    // The slot may have taken a peripheral input, or given one up: the pad's change reaches the
    // input as the new configuration has it.
    for (const auto& r : kSlotRoutes[index]) {
        if (concerned(r)) updateFeeds(r.signal);
    }
    updatePad(static_cast<int>(index), now);
    for (const auto& r : kSlotRoutes[index]) {
        if (concerned(r)) updateInput(r.signal, now);
    }
}

void Iomux::connectGpio(Gpio& port) {
    const size_t p = port.port() == 'B' ? 1 : 0;
    impl_->gpio[p] = &port;
    const char name = port.port();
    port.setInputSource(&readInputs, &impl_->ports[p]);
    port.connectOutputs(&onGpioChange, &impl_->ports[p]);
    for (int pin = 0; pin < 32; ++pin) updatePad(slotOf(name, pin) - 1, 0);
}

void Iomux::bind(Signal signal, Net& net) {
    impl_->signals[static_cast<size_t>(signal)] = &net;
    if (isInput(signal)) {
        updateInput(signal, 0);
        return;
    }
    for (const auto& r : kSignalRoutes[static_cast<size_t>(signal)]) {
        updateRouting(r.pincm - 1);
        updatePad(r.pincm - 1, 0);
    }
}

// A peripheral output drives the pads whose slot selects it (and is not analog): the output net
// routes its level straight to them (Net::route). The pull follows the slot's register alone,
// so a change of the output's level changes nothing else of the pad.
void Iomux::updateRouting(int index) {
    const uint32_t cfg = config_[static_cast<size_t>(index)];
    Net& pad = *impl_->slotPads[static_cast<size_t>(index)];
    for (const auto& r : kSlotRoutes[static_cast<size_t>(index)]) {
        Net* s = impl_->signals[static_cast<size_t>(r.signal)];
        if (s == nullptr || isInput(r.signal)) continue;
        if ((cfg & m::kAnalog) == 0 && functionOf(cfg) == r.function) {
            s->route(pad);
        } else {
            s->unroute(pad);
        }
    }
}

void Iomux::updatePad(int index, Cycles t) {
    const uint32_t cfg = config_[static_cast<size_t>(index)];
    const PadId id = kSlotPads[static_cast<size_t>(index)];
    Net& net = *impl_->slotPads[static_cast<size_t>(index)];
    Level drive = Level::Floating;
    Level pull = Level::Floating;
    if ((cfg & m::kAnalog) == 0) {
        if (cfg & m::kPullUp) {
            pull = Level::High;
        } else if (cfg & m::kPullDown) {
            pull = Level::Low;
        }
        const uint32_t func = functionOf(cfg);
        if (func == m::kFuncGpio) {
            const Gpio* gpio = impl_->gpio[id.port == 'B' ? 1 : 0];
            if (gpio != nullptr && ((gpio->doe() >> id.pin) & 1u))
                drive = ((gpio->dout() >> id.pin) & 1u) ? Level::High : Level::Low;
        } else if (func != m::kFuncNone) {
            for (const auto& r : kSlotRoutes[static_cast<size_t>(index)]) {
                if (r.function == func && !isInput(r.signal)) {
                    const Net* s = impl_->signals[static_cast<size_t>(r.signal)];
                    if (s != nullptr) drive = s->level();
                }
            }
        }
    }
    // Change the driver and the pull in the order that passes through no intermediate level.
    if (drive != Level::Floating) {
        net.driveInternal(t, drive);
        net.setPull(t, pull);
    } else {
        net.setPull(t, pull);
        net.driveInternal(t, drive);
    }
}

// The slot whose pad drives a peripheral input: of the slots that select it (input enabled, not
// analog), the last one in the table; -1 for none.
int Iomux::inputSource(Signal signal) const {
    int source = -1;
    for (const auto& r : kSignalRoutes[static_cast<size_t>(signal)]) {
        const uint32_t cfg = config_[static_cast<size_t>(r.pincm - 1)];
        if ((cfg & m::kAnalog) || !(cfg & m::kInputEnable) || functionOf(cfg) != r.function) continue;
        source = r.pincm - 1;
    }
    return source;
}

// The source's pad feeds the input its level (Net::feed), inverted if the slot says so; the
// other pads that could carry it do not.
void Iomux::updateFeeds(Signal signal) {
    Net* target = impl_->signals[static_cast<size_t>(signal)];
    if (target == nullptr) return;
    const int source = inputSource(signal);
    const Net* sourcePad = source < 0 ? nullptr : impl_->slotPads[static_cast<size_t>(source)];
    for (const auto& r : kSignalRoutes[static_cast<size_t>(signal)]) {
        Net& pad = *impl_->slotPads[static_cast<size_t>(r.pincm - 1)];
        if (&pad != sourcePad) pad.unfeed(*target);
    }
    if (sourcePad != nullptr)
        impl_->slotPads[static_cast<size_t>(source)]->feed(*target,
                                                           (config_[static_cast<size_t>(source)] & m::kInvert) != 0);
}

void Iomux::updateInput(Signal signal, Cycles t) {
    Net* target = impl_->signals[static_cast<size_t>(signal)];
    if (target == nullptr) return;
    updateFeeds(signal);
    const int source = inputSource(signal);
    Level level = Level::Floating;
    if (source >= 0) {
        level = impl_->slotPads[static_cast<size_t>(source)]->level();
        if (config_[static_cast<size_t>(source)] & m::kInvert) level = Net::inverted(level);
    }
    target->driveExternal(t, level);
}

uint32_t Iomux::readInputs(void* context, Cycles now) {
    const auto* c = static_cast<const Impl::PortContext*>(context);
    c->self->sync(now);
    return c->self->inputData(c->port == 1 ? 'B' : 'A');
}

uint32_t Iomux::inputData(char port) const {
    uint32_t din = 0;
    for (int pin = 0; pin < 32; ++pin) {
        const int pad = padIndex(port, pin);
        const uint32_t cfg = config_[static_cast<size_t>(kPadSlots[static_cast<size_t>(pad)] - 1)];
        if ((cfg & m::kAnalog) || !(cfg & m::kInputEnable)) continue;
        bool high = impl_->pads[static_cast<size_t>(pad)]->high();
        if (cfg & m::kInvert) high = !high;
        if (high) din |= 1u << pin;
    }
    return din;
}

} // namespace vboard
