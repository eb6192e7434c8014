/*
 * Loads a host-built firmware image and runs its `main` on a second thread in strict alternation
 * with the host. `firmwareTurn_`, guarded by `mutex_`, says whose turn it is, and `cv_` announces
 * each change. `runUntil` arms the board's stop time and condition and gives the turn away; the
 * board's stop callback, or the end of `main`, gives it back. The destructor uses the same
 * handover to unwind the firmware before the library is unloaded.
 */
#include "vboard/image.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace vboard {

namespace {

constexpr int kVectorWords = 48;
constexpr int kFirstIrqVector = 16;

// A private copy per load, so that the dynamic loader maps fresh, zeroed RAM every time even
// when another load of the same image is still open.
std::string privateCopy(const std::string& path) {
    namespace fs = std::filesystem;
    if (!fs::is_regular_file(path)) throw ImageError("no image file at " + path);
    // Process id plus counter keeps the names of simultaneous loads apart, in one process or
    // several; a leftover file of the same name is overwritten.
    static std::atomic<unsigned> counter{0};
    const fs::path dir = fs::temp_directory_path();
    const fs::path copy =
        dir / ("korvan-image-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".so");
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    return copy.string();
}

// Reads st_size of a dynamic symbol straight from the ELF file (dlsym gives only addresses).
std::size_t elfSymbolSize(const std::string& file, const std::string& name) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < sizeof(Elf64_Ehdr)) return 0;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(data.data());
    if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64) return 0;
    // The section table must lie within the file before any header in it is read; a file that
    // fails this or an earlier check yields size 0, meaning unknown.
    if (eh->e_shoff + static_cast<std::size_t>(eh->e_shnum) * sizeof(Elf64_Shdr) > data.size()) return 0;
    const auto* sh = reinterpret_cast<const Elf64_Shdr*>(data.data() + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sh[i].sh_type != SHT_SYMTAB && sh[i].sh_type != SHT_DYNSYM) continue;
        // `sh_link` is the index of the string table that holds this symbol table's names.
        if (sh[i].sh_link >= eh->e_shnum) continue;
        const Elf64_Shdr& strtab = sh[sh[i].sh_link];
        if (sh[i].sh_offset + sh[i].sh_size > data.size() || strtab.sh_offset + strtab.sh_size > data.size()) continue;
        const auto* syms = reinterpret_cast<const Elf64_Sym*>(data.data() + sh[i].sh_offset);
        // An `Elf64_Sym` is 24 bytes, so a 240-byte section holds 10 symbols. The first entry with
        // a matching name decides the size.
        const std::size_t count = sh[i].sh_size / sizeof(Elf64_Sym);
        for (std::size_t k = 0; k < count; ++k) {
            if (syms[k].st_name >= strtab.sh_size) continue;
            const char* n = data.data() + strtab.sh_offset + syms[k].st_name;
            if (name == n) return syms[k].st_size;
        }
    }
    return 0;
}

} // namespace

Image::Image(const std::string& path, Board& board) : board_(board), path_(path), copyPath_(privateCopy(path)) {
    // `RTLD_NOW` makes an unresolved function fail here instead of in the middle of a run;
    // `RTLD_LOCAL` keeps the image's names, `main` among them, from resolving symbols of libraries
    // loaded later.
    handle_ = ::dlopen(copyPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    // The mapping outlives the file name, so the copy can go at once, also when loading failed.
    // Later symbol size lookups therefore read `path_`.
    std::filesystem::remove(copyPath_);
    if (handle_ == nullptr) throw ImageError("cannot load image " + path + ": " + ::dlerror());

    auto attach = reinterpret_cast<void (*)(const KorvanBusOps*)>(::dlsym(handle_, "korvan_platform_attach"));
    main_ = reinterpret_cast<int (*)()>(::dlsym(handle_, "main"));
    const auto* vectors = static_cast<const uintptr_t*>(::dlsym(handle_, "interruptVectors"));
    // A constructor that throws gets no destructor call, so the handle is closed here.
    if (attach == nullptr || main_ == nullptr || vectors == nullptr) {
        ::dlclose(handle_);
        throw ImageError("not a firmware image (no platform attach, main or interruptVectors): " + path);
    }
    attach(board_.busOps());
    // Evaluates the condition at the stop itself, so a condition that holds just as the time limit
    // strikes still counts as met.
    board_.setStopPoint(kNever, nullptr, [this] {
        conditionMet_ = condition_ != nullptr && (*condition_)();
        handOffToHost();
    });
    for (int line = 0; line < Board::kIrqLines; ++line) {
        board_.setHandler(line, reinterpret_cast<Board::Handler>(vectors[kFirstIrqVector + line]));
    }
    static_assert(kFirstIrqVector + Board::kIrqLines == kVectorWords);
}

Image::~Image() {
    // A firmware thread parked in `handOffToHost` wakes, sees `stopRequested_` and throws
    // `StopFirmware` through `main`. The join must precede the rest: handlers and code have to
    // stay in place until the thread has left them.
    if (thread_.joinable()) {
        {
            std::unique_lock lock(mutex_);
            stopRequested_ = true;
            firmwareTurn_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    board_.clearStopPoint();
    for (int line = 0; line < Board::kIrqLines; ++line) board_.setHandler(line, nullptr);
    if (handle_ != nullptr) ::dlclose(handle_);
}

void* Image::symbol(const std::string& name) const { return ::dlsym(handle_, name.c_str()); }

std::size_t Image::symbolSize(const std::string& name) const {
    std::size_t size = elfSymbolSize(path_, name);
    return size;
}

void Image::firmwareThread() {
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return firmwareTurn_; });
    }
    try {
        if (!stopRequested_) main_();
        // Reached also when a stop was requested before `main` began. A `StopFirmware` unwind
        // skips this and leaves `failure_` empty.
        failure_ = "main returned";
    } catch (const StopFirmware&) {
    } catch (const std::exception& e) {
        failure_ = e.what();
    }
    // Giving the turn back along with `finished_` releases a host waiting in `resumeFirmware`,
    // which would otherwise block for good.
    std::unique_lock lock(mutex_);
    finished_ = true;
    firmwareTurn_ = false;
    cv_.notify_all();
}

void Image::handOffToHost() {
    std::unique_lock lock(mutex_);
    firmwareTurn_ = false;
    cv_.notify_all();
    cv_.wait(lock, [&] { return firmwareTurn_; });
    if (stopRequested_) throw StopFirmware{};
}

void Image::resumeFirmware() {
    std::unique_lock lock(mutex_);
    // A finished thread would never hand the turn back.
    if (finished_) return;
    firmwareTurn_ = true;
    cv_.notify_all();
    // The thread is created on the first run only. It blocks on `mutex_` until the wait below
    // releases it, then finds its turn already set.
    if (!thread_.joinable()) thread_ = std::thread([this] { firmwareThread(); });
    cv_.wait(lock, [&] { return !firmwareTurn_; });
}

bool Image::runUntil(const std::function<bool()>& condition, Cycles limit) {
    if (finished_) {
        throw ImageError("image " + path_ + " is no longer running: " + (failure_.empty() ? "stopped" : failure_));
    }
    // Only the caller's address is kept, which is enough because this call blocks until the
    // firmware stops; it is cleared before returning.
    condition_ = condition ? &condition : nullptr;
    conditionMet_ = false;
    board_.setStopCondition(condition);
    // The limit is relative and the stop time absolute: at cycle 1000 a limit of 500 stops at
    // 1500.
    board_.setStopTime(board_.now() + limit);
    resumeFirmware();
    board_.setStopTime(kNever);
    board_.setStopCondition(nullptr);
    condition_ = nullptr;
    if (finished_ && !failure_.empty()) throw ImageError("image " + path_ + " stopped: " + failure_);
    return conditionMet_;
}

} // namespace vboard
