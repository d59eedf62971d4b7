// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/ElSounds.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace {

// Drives a decoder module loaded at run time. A TElPlayer loads the library, binds its entry
// points into ES and creates one instance, DecoderHandle, which is zero when there is none; the
// operations need it and throw TElSException without it. Properties can be set earlier: they are
// kept in fields, and Open, InitStream and Play hand the module those they need. In the other
// direction the module calls the static procs, which get the player back from their user pointer
// and pass through guarded and the Do methods to the On handlers. TElPlayers owns the players and
// TElPlayerMan owns the collection.
const std::string kNotInitializedText = std::string("(") + ErrorMessages[kErrNotInitialized] + ")";

// The modules an Initialize replaced. Like the platform's LoadLibrary, an
// Initialize only adds a reference to its module: the reference it held
// before is kept for the rest of the run, and with it the module that
// instance lives in, which may still be playing on threads of its own.
std::vector<library::Library>& replacedModules() {
    // Allocated and never deleted, so that no destructor unloads these modules at exit while their
    // threads may still run.
    static auto* const modules = new std::vector<library::Library>;
    return *modules;
}

// The code may come from a module, so it can lie past the end of the table; it is then named by
// its number instead.
std::string messageFor(std::uint8_t code) {
    if (code < ErrorMessages.size())
        return ErrorMessages[code];
    return "Unknown decoder error (code " + std::to_string(code) + ")";
}

constexpr ESBool toModule(bool value) { return value ? 1 : 0; }
// Module results are 32 bits wide where a byte is wanted: 0x0103 gives 3, and 256 gives 0.
constexpr std::uint8_t lowByte(std::int32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

} // namespace

TElSException::TElSException(std::uint8_t code) : ErrorCode(code), message_(messageFor(code)) {}

// ---------------------------------------------------------------------------
// Construction and lifecycle

TElPlayer::TElPlayer(TElPlayers& collection)
    : collection_(collection),
      window_(std::make_unique<msgwindow::MessageWindow>(
          [this](unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
              // The lambda holds this, as the module does after Initialize, so a player has to
              // stay at one address for its whole life. TElPlayers sees to that by holding each
              // through a pointer.
              return WndProc(message, wParam, lParam);
          })) {}

// The module holds this as the user pointer of its callbacks, so its instance has to go before the
// player does.
TElPlayer::~TElPlayer() {
    if (DecoderHandle != 0)
        Deinitialize();
}

// Copies the settings and the handlers but not the library, the instance or the volume. The fields
// are written directly, without the setters, so a module already loaded here hears of the new
// values only when they are next sent, for instance by Open or Play.
void TElPlayer::Assign(const TElPlayer& source) {
    if (&source == this)
        return;
    InputMode = source.InputMode;
    InputName = source.InputName;
    OutputMode = source.OutputMode;
    OutputName = source.OutputName;
    PathToDLL = source.PathToDLL;
    StoredModuleName = source.StoredModuleName;
    StartPos = source.StartPos;
    EndPos = source.EndPos;
    Priority = source.Priority;
    BuffersCount = source.BuffersCount;
    BufferSize = source.BufferSize;
    OutputDevNum = source.OutputDevNum;
    UseEqualizer = source.UseEqualizer;
    OnOutputInit = source.OnOutputInit;
    OnOutputDone = source.OnOutputDone;
    OnOutput = source.OnOutput;
    OnInputOpen = source.OnInputOpen;
    OnInputClose = source.OnInputClose;
    OnInputGetSize = source.OnInputGetSize;
    OnInputSeek = source.OnInputSeek;
    OnInputRead = source.OnInputRead;
}

void TElPlayer::Initialize() {
    // ES and DecoderHandle still refer to this module until the new one is bound. Because it stays
    // loaded, a failed load or an incomplete module leaves the earlier instance usable.
    if (LibraryHandle.isLoaded())
        replacedModules().push_back(std::move(LibraryHandle));
    try {
        LibraryHandle = library::Library(PathToDLL);
    } catch (const library::LoadError&) {
        throw TElSException(kErrLoadFailed);
    }
    // Bind every entry point before the first call: a module that lacks one
    // is never called.
    EntryPoints bound;
    // Turns false at the first name that is missing and then skips the rest. The pointers are
    // gathered in a local table, so ES is never left half filled.
    bool complete = true;
#define PAKVISTA_ES_BIND(name)                                                                            \
    if (complete)                                                                                         \
        complete = (bound.name = LibraryHandle.function<decltype(&::name)>(#name)) != nullptr;
    PAKVISTA_ES_ENTRY_POINTS(PAKVISTA_ES_BIND)
#undef PAKVISTA_ES_BIND
    if (!complete)
        throw TElSException(kErrLoadFailed);
    ES = bound;

    DecoderHandle = ES.ESInitModule();
    // The new module stays loaded and bound here, but with a zero handle the operations refuse to
    // run.
    if (DecoderHandle == 0)
        throw TElSException(kErrNotInitialized);
    // The last argument of both calls comes back as the user pointer of the static procs, which
    // cast it to TElPlayer.
    ES.ESSetOutCB(DecoderHandle, &OutputProc, &OutputActionProc, this);
    ES.ESSetInCB(DecoderHandle, &InputOpenProc, &InputCloseProc, &InputGetSizeProc, &InputSeekProc,
                 &InputReadProc, this);
    Initialized = true;
}

// The order matters: the instance is released while its code is still loaded, then the library is
// closed, then ES is emptied so that no pointer into the closed library is left. Without an
// instance the first step is skipped and the rest still runs.
void TElPlayer::Deinitialize() {
    if (DecoderHandle != 0) {
        ES.ESDeInitModule(DecoderHandle);
        DecoderHandle = 0;
    }
    LibraryHandle.close();
    ES = {};
    Initialized = false;
}

void TElPlayer::SetInitialized(bool value) {
    // Setting the value it already has does nothing; calling Initialize directly would load the
    // module again and replace the instance.
    if (value == Initialized)
        return;
    if (value)
        Initialize();
    else
        Deinitialize();
}

// ---------------------------------------------------------------------------
// Rules shared by the operations

void TElPlayer::requireInstance() const {
    if (DecoderHandle == 0)
        throw TElSException(kErrNotInitialized);
}

// Throws whatever the module reports, even a code of zero. LastError keeps the full number and the
// exception only its low byte.
void TElPlayer::raiseLastError() {
    LastError = ES.ESLastError(DecoderHandle);
    throw TElSException(lowByte(LastError));
}

// Milder than raiseLastError: it throws only for a code above zero. With zero or a negative code
// it returns, and the caller ends normally although the module said no.
void TElPlayer::refused() {
    LastError = ES.ESLastError(DecoderHandle);
    if (LastError > 0)
        throw TElSException(lowByte(LastError));
}

// The shared path of the property setters. The module is asked first and the field is written only
// once it agrees, so after a refusal the field still holds the old value. Without an instance the
// value is just stored. The value may be the field itself, as when Open sends a stored name again.
template <typename T, typename Send>
void TElPlayer::write(T& field, const T& value, Send send) {
    if (DecoderHandle != 0 && !send(DecoderHandle))
        raiseLastError();
    field = value;
}

// Asks the module twice: with a null buffer for the length, then with a buffer of that size for
// the text. Only the second call's result decides between a text and std::nullopt.
std::optional<std::string> TElPlayer::queryText(decltype(&::ESGetAbout) entry) {
    std::int32_t length = 0;
    entry(nullptr, &length);
    // Makes room for the terminator: a length of 12 gives 13 bytes and a negative one gives 1. The
    // upper bound is INT_MAX - 1 so that adding 1 can't overflow.
    length = std::clamp(length, 0, INT_MAX - 1) + 1;
    std::string buffer(static_cast<std::size_t>(length), '\0');
    if (!entry(buffer.data(), &length))
        return std::nullopt;
    // Cuts the padding after the first zero byte. The string's own terminator stops the search
    // even when the module filled the whole buffer.
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// ---------------------------------------------------------------------------
// Properties

void TElPlayer::SetInputMode(TElSInputMode value) {
    write(InputMode, value, [&](ESHandle h) { return ES.ESSetInputMode(h, static_cast<std::int32_t>(value)); });
}

void TElPlayer::SetInputName(const std::string& value) {
    write(InputName, value, [&](ESHandle h) { return ES.ESSetInputName(h, value.c_str()); });
}

void TElPlayer::SetOutputMode(TElSOutputMode value) {
    write(OutputMode, value, [&](ESHandle h) { return ES.ESSetOutputMode(h, static_cast<std::int32_t>(value)); });
}

void TElPlayer::SetOutputName(const std::string& value) {
    write(OutputName, value, [&](ESHandle h) { return ES.ESSetOutputName(h, value.c_str()); });
}

void TElPlayer::SetStartPos(std::int32_t value) {
    // The module takes both limits in one call, so the other one comes from its field: with EndPos
    // at 5000, setting StartPos to 1000 sends (1000, 5000).
    write(StartPos, value, [&](ESHandle h) { return ES.ESSetLimits(h, value, EndPos); });
}

void TElPlayer::SetEndPos(std::int32_t value) {
    write(EndPos, value, [&](ESHandle h) { return ES.ESSetLimits(h, StartPos, value); });
}

void TElPlayer::SetPriority(std::int32_t value) {
    write(Priority, value, [&](ESHandle h) { return ES.ESSetPriority(h, value); });
}

void TElPlayer::SetBuffersCount(std::int32_t value) {
    // The count and the size also travel together; the one not being set is sent as stored.
    write(BuffersCount, value, [&](ESHandle h) { return ES.ESSetBuffers(h, value, BufferSize); });
}

void TElPlayer::SetBufferSize(std::int32_t value) {
    write(BufferSize, value, [&](ESHandle h) { return ES.ESSetBuffers(h, BuffersCount, value); });
}

void TElPlayer::SetOutputDevNum(std::int32_t value) {
    write(OutputDevNum, value, [&](ESHandle h) { return ES.ESSetDevNum(h, value); });
}

void TElPlayer::SetUseEqualizer(bool value) {
    // With a module that has no equalizer the request is dropped without an error and the field
    // keeps its value. Without an instance the value is stored unchecked.
    if (DecoderHandle != 0 && !HasEqualizer())
        return;
    write(UseEqualizer, value, [&](ESHandle h) { return ES.ESUseEQ(h, toModule(value)); });
}

std::string TElPlayer::GetModuleName() const {
    if (DecoderHandle == 0)
        return kNotInitializedText;
    return queryText(ES.ESGetName).value_or("Unknown module");
}

std::string TElPlayer::GetAbout() const {
    if (DecoderHandle == 0)
        return kNotInitializedText;
    return queryText(ES.ESGetAbout).value_or("Unknown module ... ");
}

std::string TElPlayer::GetExtensions() const {
    if (DecoderHandle == 0)
        return {};
    return queryText(ES.ESGetExts).value_or(std::string());
}

// Returns -1 when there is no module to ask.
std::int32_t TElPlayer::GetVersion() const { return DecoderHandle != 0 ? ES.ESGetVersion() : -1; }

// ---------------------------------------------------------------------------
// Operations

std::uint8_t TElPlayer::PlayerMode() const {
    requireInstance();
    return lowByte(ES.ESGetPlayerMode(DecoderHandle));
}

void TElPlayer::Open() {
    requireInstance();
    // The fields may have been set before there was an instance, or by Assign, so they are sent
    // again here. A refusal of any of these four throws, and ESOpen is not reached.
    SetInputMode(InputMode);
    SetInputName(InputName);
    SetOutputMode(OutputMode);
    SetOutputName(OutputName);
    // The priority is a hint: a module that refuses it still plays.
    try {
        SetPriority(Priority);
    } catch (const TElSException&) {
    }
    if (!ES.ESOpen(DecoderHandle))
        refused();
}

void TElPlayer::InitStream() {
    requireInstance();
    // Sent before the stream is set up, since the stored device number may not have reached this
    // instance yet.
    SetOutputDevNum(OutputDevNum);
    if (!ES.ESInitStream(DecoderHandle))
        refused();
}

void TElPlayer::Play() {
    requireInstance();
    // Both calls send the same pair of stored limits, as each setter fills in the other one from
    // its field.
    SetStartPos(StartPos);
    SetEndPos(EndPos);
    ES.ESSetWindow(DecoderHandle, window_->handle());
    // The callback output is used only when all three handlers are there, since a missing one
    // would answer the module with a failure.
    ES.ESUseOutCB(DecoderHandle, toModule(OnOutput && OnOutputInit && OnOutputDone));
    if (!ES.ESPlay(DecoderHandle)) {
        refused();
        return;
    }
    // From here on the module is already playing, so an error thrown by the volume steps does not
    // mean that playback failed to start.
    bool can = false;
    if (!CanSetVolume(can)) {
        refused();
        return;
    }
    if (!can)
        return;
    // Called for the two fields it fills, not for its result. A volume read as 0x80004000 gives
    // VolumeLow 0x4000 and VolumeHigh 0x8000, and goes back as 0x40008000.
    GetVolume();
    // The module takes the halves in exchanged positions (see PakVista.h), so
    // handing back what it delivered keeps the volume.
    ES.ESSetVolume(DecoderHandle, static_cast<std::uint32_t>(VolumeLow) << 16 | VolumeHigh);
}

void TElPlayer::Close() {
    requireInstance();
    if (!ES.ESClose(DecoderHandle))
        refused();
}

// Two answers: the return value says whether the module could be asked, Can whether the volume may
// be set.
bool TElPlayer::CanSetVolume(bool& Can) const {
    requireInstance();
    ESResult can = 0;
    const bool result = ES.ESCanSetVolume(DecoderHandle, &can) != 0;
    Can = can != 0;
    return result;
}

std::uint16_t TElPlayer::GetVolume() {
    requireInstance();
    std::uint32_t volume = 0;
    if (ES.ESGetVolume(DecoderHandle, &volume)) {
        VolumeLow = static_cast<std::uint16_t>(volume & 0xFFFF);
        VolumeHigh = static_cast<std::uint16_t>(volume >> 16);
        return VolumeLow;
    }
    // Only the omMMSystem output treats this as an error. In the other modes the result is 0,
    // which a real volume can also give, and VolumeLow and VolumeHigh keep their last values.
    if (OutputMode == TElSOutputMode::omMMSystem)
        raiseLastError();
    return 0;
}

bool TElPlayer::HasEqualizer() const {
    requireInstance();
    // Starts at zero, so a module that fails without writing an answer counts as having no
    // equalizer.
    ESResult has = 0;
    ES.ESHasEQ(DecoderHandle, &has);
    return has != 0;
}

msgwindow::Result TElPlayer::WndProc(unsigned message, std::uintptr_t, std::intptr_t) {
    // A 1 in answer to the end-of-session query lets the session end; other messages get 0.
    return message == msgwindow::kQueryEndSession ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Callbacks and events

namespace {

// Runs a callback's body on the module's thread. An exception must not pass
// into the module (it would end the program there), so one counts as the
// callback's failure, as the module's own entry points turn theirs into an
// error code.
template <typename Body>
ESResult guarded(Body&& body) noexcept {
    try {
        return body() ? 1 : 0;
    } catch (...) {
        // The same answer as a handler's own refusal, so the module can't tell the two apart.
        return 0;
    }
}

} // namespace

ESResult TElPlayer::OutputProc(void* sampleData, std::int32_t bits, std::int32_t channels,
                               std::int32_t sampleRate, std::int32_t size, void* user) {
    return guarded([&] {
        // Starts as true, here and in the output action and input close callbacks: a handler that
        // leaves it alone reports success. The open, size, seek and read callbacks start with
        // false, so their handlers must set it.
        bool success = true;
        static_cast<TElPlayer*>(user)->DoOutput(sampleData, bits, channels, sampleRate, size, success);
        return success;
    });
}

ESResult TElPlayer::OutputActionProc(ESBool init, void* user) {
    return guarded([&] {
        bool success = true;
        auto* player = static_cast<TElPlayer*>(user);
        // Only the low byte counts as the flag: 0x100 is taken as false and leads to DoOutputDone.
        if (lowByte(init) != 0)
            player->DoOutputInit(success);
        else
            player->DoOutputDone(success);
        return success;
    });
}

ESResult TElPlayer::InputOpenProc(void* user, std::int32_t* userData, ESResult* canSetPos) {
    return guarded([&] {
        bool success = false;
        // The module's flag is both input and output, and goes through a bool so that the
        // handler's answer returns as 0 or 1. If the handler throws, the module's value stays as
        // it was.
        bool can = *canSetPos != 0;
        static_cast<TElPlayer*>(user)->DoInputOpen(*userData, can, success);
        *canSetPos = can;
        return success;
    });
}

ESResult TElPlayer::InputCloseProc(void* user, std::int32_t userData) {
    return guarded([&] {
        bool success = true;
        static_cast<TElPlayer*>(user)->DoInputClose(userData, success);
        return success;
    });
}

ESResult TElPlayer::InputGetSizeProc(void* user, std::int32_t userData, std::int32_t* size) {
    return guarded([&] {
        bool success = false;
        // The handler writes straight into the module's variable, so a size set before a failure
        // remains there.
        static_cast<TElPlayer*>(user)->DoInputGetSize(userData, *size, success);
        return success;
    });
}

ESResult TElPlayer::InputSeekProc(void* user, std::int32_t userData, std::int32_t* newPos,
                                  std::int32_t seekMode) {
    return guarded([&] {
        bool success = false;
        static_cast<TElPlayer*>(user)->DoInputSeek(userData, *newPos, seekMode, success);
        return success;
    });
}

ESResult TElPlayer::InputReadProc(void* user, std::int32_t userData, void* buffer, std::int32_t bytesToRead,
                                  std::int32_t* bytesRead) {
    return guarded([&] {
        bool success = false;
        static_cast<TElPlayer*>(user)->DoInputRead(userData, buffer, bytesToRead, *bytesRead, success);
        return success;
    });
}

// A missing handler counts as a failure, here and in the other Do methods, whatever value the
// callback started with.
void TElPlayer::DoOutputInit(bool& Success) {
    if (OnOutputInit)
        OnOutputInit(*this, Success);
    else
        Success = false;
}

void TElPlayer::DoOutputDone(bool& Success) {
    if (OnOutputDone)
        OnOutputDone(*this, Success);
    else
        Success = false;
}

void TElPlayer::DoOutput(void* SampleData, std::int32_t SBits, std::int32_t Channels, std::int32_t SampleRate,
                         std::int32_t Size, bool& success) {
    if (OnOutput)
        OnOutput(*this, SampleData, SBits, Channels, SampleRate, Size, success);
    else
        success = false;
}

void TElPlayer::DoInputOpen(std::int32_t& UserData, bool& CanSetPos, bool& Success) {
    if (OnInputOpen)
        OnInputOpen(*this, UserData, CanSetPos, Success);
    else
        Success = false;
}

// Without a handler the close is reported as failed, overriding the true that InputCloseProc
// starts with.
void TElPlayer::DoInputClose(std::int32_t UserData, bool& Success) {
    if (OnInputClose)
        OnInputClose(*this, UserData, Success);
    else
        Success = false;
}

void TElPlayer::DoInputGetSize(std::int32_t UserData, std::int32_t& Size, bool& Success) {
    if (OnInputGetSize)
        OnInputGetSize(*this, UserData, Size, Success);
    else
        Success = false;
}

void TElPlayer::DoInputSeek(std::int32_t UserData, std::int32_t& NewPos, std::int32_t SeekMode, bool& Success) {
    if (OnInputSeek)
        OnInputSeek(*this, UserData, NewPos, SeekMode, Success);
    else
        Success = false;
}

// Without a handler BytesRead is left untouched; only Success tells the module that nothing was
// read.
void TElPlayer::DoInputRead(std::int32_t UserData, void* Buffer, std::int32_t BytesToRead, std::int32_t& BytesRead,
                            bool& Success) {
    if (OnInputRead)
        OnInputRead(*this, UserData, Buffer, BytesToRead, BytesRead, Success);
    else
        Success = false;
}

// ---------------------------------------------------------------------------
// Collection and manager

TElPlayer& TElPlayers::Add() {
    // Each player is allocated on its own, so the returned reference stays valid when the vector
    // grows. It ends when Assign replaces the players.
    items_.push_back(std::make_unique<TElPlayer>(*this));
    return *items_.back();
}

TElPlayer& TElPlayers::GetItems(int Index) const {
    // The index is tested while still signed: -1 turned into a size_t would be a huge position.
    if (Index < 0 || Index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
    return *items_[static_cast<std::size_t>(Index)];
}

void TElPlayers::Assign(const TElPlayers& source) {
    // Without this test the clear below would empty the source before it is copied.
    if (&source == this)
        return;
    // Destroys the old players, which releases their module instances. The new ones get only
    // settings and handlers and start without a module.
    items_.clear();
    for (const auto& player : source.items_)
        Add().Assign(*player);
}

TElPlayerMan::TElPlayerMan(QObject* parent) : QObject(parent), players_(std::make_unique<TElPlayers>(*this)) {}

TElPlayerMan::~TElPlayerMan() = default;

// Copies into the manager's own collection, so the collection object stays the same while its
// players are replaced.
void TElPlayerMan::SetPlayers(const TElPlayers& value) { players_->Assign(value); }
