// SPDX-License-Identifier: GPL-2.0-or-later
// ElSounds: the sound player component.
//
// The player decodes nothing itself: it loads the decoder module (the shared
// library "PakVista.dll" of the program folder) at run time, binds its 41
// entry points by name, creates one decoder instance, hands the playing
// settings to the module at fixed moments, turns the module's refusals into
// TElSException and the module's callbacks into events.
//
// A manager (TElPlayerMan) owns a collection (TElPlayers) of players
// (TElPlayer). Texts exchanged with the module are 8-bit byte strings: file
// names as the file system spells them.
//
// Threads: a player takes no lock; calls on one player must not overlap. Its
// hidden window belongs to the thread that constructed it. The callbacks run
// on whatever thread the module calls them from, and the events are raised on
// that same thread: an event handler must be safe there and must not let an
// exception escape, since it would pass into the module.
#pragma once

#include "decoder/PakVista.h"
#include "platform/library.h"
#include "platform/msgwindow.h"

#include <QObject>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The decoder module's entry points, in binding order.
#define PAKVISTA_ES_ENTRY_POINTS(X)                                                                       \
    X(ESInitModule) X(ESDeInitModule) X(ESOpen) X(ESClose) X(ESInitStream) X(ESPlay) X(ESPause)            \
    X(ESResume) X(ESStop) X(ESGetPos) X(ESSetPos) X(ESGetAbout) X(ESGetName) X(ESGetVersion)               \
    X(ESSetInputMode) X(ESSetOutputMode) X(ESSetInputName) X(ESSetOutputName) X(ESSetOutputDev)           \
    X(ESGetPlayerMode) X(ESGetSize) X(ESLastError) X(ESSetBuffers) X(ESSetPriority) X(ESSetLimits)        \
    X(ESSetOutCB) X(ESGetExts) X(ESGetInfo1) X(ESGetInfo2) X(ESGetVolume) X(ESSetVolume)                  \
    X(ESCanSetVolume) X(ESSetDevNum) X(ESSetInCB) X(ESCanSetPos) X(ESCanPause) X(ESSetWindow)             \
    X(ESUseOutCB) X(ESHasEQ) X(ESUseEQ) X(ESEQ)

// The modes and error codes are the module's own (decoder/PakVista.h): the
// player names them, it does not number them again.
enum class TElSInputMode : std::int32_t { imFile = ES_INPUT_FILE, imCallback = ES_INPUT_CALLBACK };
enum class TElSOutputMode : std::int32_t {
    omMMSystem = ES_OUTPUT_DEVICE,
    omFile = ES_OUTPUT_FILE,
    omDirectSound = ES_OUTPUT_DEVICE2,
    omCallback = ES_OUTPUT_CALLBACK
};

// The two codes the player raises itself, after the module's.
inline constexpr std::uint8_t kErrLoadFailed = ES_ERR_CALLBACK + 1;
inline constexpr std::uint8_t kErrNotInitialized = ES_ERR_CALLBACK + 2;

// Messages by error code: the codes the module's ESLastError reports, then
// the player's two.
inline constexpr std::array<const char*, 12> ErrorMessages = {
    "No error",
    "Requested operation is not implemented in the decoder",
    "Incorrect decoder mode",
    "Internal decoder error",
    "Invalid object handle passed to decoder",
    "Input stream failure",
    "Output device failure",
    "Not enough memory to perform an operation",
    "Decoder failed to allocate resources",
    "One of callback functions needed to perform an operation not defined",
    "Failed to load or initialize decoder module",
    "Module not initialized",
};
static_assert(ErrorMessages.size() == kErrNotInitialized + 1u, "a message for every code, in code order");
static_assert(ES_ERR_NONE == 0 && ES_ERR_OUTPUT == 6 && ES_ERR_CALLBACK == 9,
              "the codes callers and users see stay as they are");

class TElSException : public std::exception {
public:
    // The message is ErrorMessages[code]; a code outside the table gets a
    // message that names it.
    explicit TElSException(std::uint8_t code);
    const char* what() const noexcept override { return message_.c_str(); }

    std::uint8_t ErrorCode;

private:
    std::string message_;
};

class TElPlayer;
class TElPlayers;
class TElPlayerMan;

// Events; "&" marks a value the handler may change.
using TElSOutputActionEvent = std::function<void(TElPlayer& Sender, bool& Success)>;
using TElSOutputEvent =
    std::function<void(TElPlayer& Sender, void* SampleData, std::int32_t SBits, std::int32_t Channels,
                       std::int32_t SampleRate, std::int32_t Size, bool& success)>;
using TInputOpenEvent =
    std::function<void(TElPlayer& Sender, std::int32_t& UserData, bool& CanSetPos, bool& Success)>;
using TInputCloseEvent = std::function<void(TElPlayer& Sender, std::int32_t UserData, bool& Success)>;
using TInputGetSizeEvent =
    std::function<void(TElPlayer& Sender, std::int32_t UserData, std::int32_t& Size, bool& Success)>;
using TInputSeekEvent = std::function<void(TElPlayer& Sender, std::int32_t UserData, std::int32_t& NewPos,
                                           std::int32_t SeekMode, bool& Success)>;
using TInputReadEvent = std::function<void(TElPlayer& Sender, std::int32_t UserData, void* Buffer,
                                           std::int32_t BytesToRead, std::int32_t& BytesRead, bool& Success)>;

class TElPlayer {
public:
    // Created by its collection (TElPlayers::Add), which owns it.
    explicit TElPlayer(TElPlayers& collection);
    virtual ~TElPlayer();
    TElPlayer(const TElPlayer&) = delete;
    TElPlayer& operator=(const TElPlayer&) = delete;

    TElPlayers& Collection() const { return collection_; }

    // Copies the stored property values and the event handlers of source,
    // without sending anything to the module; the instance, the window and
    // the volume read last stay this player's own.
    void Assign(const TElPlayer& source);

    // Loads the module from PathToDLL, binds it and creates an instance.
    // Code 10 when the file cannot be loaded or lacks an entry point (the
    // module is then not called), code 11 when the module creates no
    // instance. Call it only on a player without an instance: on one with an
    // instance, the module loaded before stays loaded for the rest of the run
    // (its instance is left as it is), as a second LoadLibrary would.
    void Initialize();
    // Ends the instance and unloads the module.
    void Deinitialize();

    // Each of these raises code 11 without an instance.
    std::uint8_t PlayerMode() const; // 0: no stream open
    void Open();
    void InitStream();
    void Play();
    void Close();
    bool CanSetVolume(bool& Can) const;
    std::uint16_t GetVolume();
    bool HasEqualizer() const;

    // Answers the query whether the session may end with 1, every other
    // message with 0.
    virtual msgwindow::Result WndProc(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

    // Properties. A setter sends the value to the module when there is an
    // instance and stores it only when the module accepts it; a refusal
    // raises the module's error code and keeps the old value. Without an
    // instance the value is only stored.
    TElSInputMode GetInputMode() const { return InputMode; }
    void SetInputMode(TElSInputMode value);
    const std::string& GetInputName() const { return InputName; }
    void SetInputName(const std::string& value);
    TElSOutputMode GetOutputMode() const { return OutputMode; }
    void SetOutputMode(TElSOutputMode value);
    const std::string& GetOutputName() const { return OutputName; }
    void SetOutputName(const std::string& value);
    const std::string& GetPathToDLL() const { return PathToDLL; }
    void SetPathToDLL(const std::string& value) { PathToDLL = value; }
    // The module's name; "(Module not initialized)" without an instance.
    std::string GetModuleName() const;
    void SetModuleName(const std::string& value) { StoredModuleName = value; }
    // The module's about text; "(Module not initialized)" without an instance.
    std::string GetAbout() const;
    // The module's version; -1 without an instance.
    std::int32_t GetVersion() const;
    std::int32_t GetStartPos() const { return StartPos; }
    void SetStartPos(std::int32_t value);
    std::int32_t GetEndPos() const { return EndPos; }
    void SetEndPos(std::int32_t value);
    std::int32_t GetPriority() const { return Priority; }
    void SetPriority(std::int32_t value);
    std::int32_t GetBuffersCount() const { return BuffersCount; }
    void SetBuffersCount(std::int32_t value);
    std::int32_t GetBufferSize() const { return BufferSize; }
    void SetBufferSize(std::int32_t value);
    // The extensions the module plays; empty without an instance.
    std::string GetExtensions() const;
    std::int32_t GetOutputDevNum() const { return OutputDevNum; }
    void SetOutputDevNum(std::int32_t value);
    bool GetInitialized() const { return Initialized; }
    void SetInitialized(bool value);
    bool GetUseEqualizer() const { return UseEqualizer; }
    // With an instance whose module has no equaliser, changes nothing.
    void SetUseEqualizer(bool value);

    const TElSOutputActionEvent& GetOnOutputInit() const { return OnOutputInit; }
    void SetOnOutputInit(TElSOutputActionEvent handler) { OnOutputInit = std::move(handler); }
    const TElSOutputActionEvent& GetOnOutputDone() const { return OnOutputDone; }
    void SetOnOutputDone(TElSOutputActionEvent handler) { OnOutputDone = std::move(handler); }
    const TElSOutputEvent& GetOnOutput() const { return OnOutput; }
    void SetOnOutput(TElSOutputEvent handler) { OnOutput = std::move(handler); }
    const TInputOpenEvent& GetOnInputOpen() const { return OnInputOpen; }
    void SetOnInputOpen(TInputOpenEvent handler) { OnInputOpen = std::move(handler); }
    const TInputCloseEvent& GetOnInputClose() const { return OnInputClose; }
    void SetOnInputClose(TInputCloseEvent handler) { OnInputClose = std::move(handler); }
    const TInputGetSizeEvent& GetOnInputGetSize() const { return OnInputGetSize; }
    void SetOnInputGetSize(TInputGetSizeEvent handler) { OnInputGetSize = std::move(handler); }
    const TInputSeekEvent& GetOnInputSeek() const { return OnInputSeek; }
    void SetOnInputSeek(TInputSeekEvent handler) { OnInputSeek = std::move(handler); }
    const TInputReadEvent& GetOnInputRead() const { return OnInputRead; }
    void SetOnInputRead(TInputReadEvent handler) { OnInputRead = std::move(handler); }

    // The last value the module's ESLastError returned.
    std::int32_t GetLastError() const { return LastError; }
    // The handle of the hidden window, which the module gets in Play.
    msgwindow::Handle GetWindowHandle() const { return window_->handle(); }

protected:
    // Raise the events; without a handler the callback answers False.
    virtual void DoOutputInit(bool& Success);
    virtual void DoOutputDone(bool& Success);
    virtual void DoOutput(void* SampleData, std::int32_t SBits, std::int32_t Channels, std::int32_t SampleRate,
                          std::int32_t Size, bool& success);
    virtual void DoInputOpen(std::int32_t& UserData, bool& CanSetPos, bool& Success);
    virtual void DoInputClose(std::int32_t UserData, bool& Success);
    virtual void DoInputGetSize(std::int32_t UserData, std::int32_t& Size, bool& Success);
    virtual void DoInputSeek(std::int32_t UserData, std::int32_t& NewPos, std::int32_t SeekMode, bool& Success);
    virtual void DoInputRead(std::int32_t UserData, void* Buffer, std::int32_t BytesToRead,
                             std::int32_t& BytesRead, bool& Success);

private:
    struct EntryPoints {
#define PAKVISTA_ES_FIELD(name) decltype(&::name) name = nullptr;
        PAKVISTA_ES_ENTRY_POINTS(PAKVISTA_ES_FIELD)
#undef PAKVISTA_ES_FIELD
    };

    // The callbacks handed to the module; user is the player.
    static ESResult OutputProc(void* sampleData, std::int32_t bits, std::int32_t channels,
                               std::int32_t sampleRate, std::int32_t size, void* user);
    static ESResult OutputActionProc(ESBool init, void* user);
    static ESResult InputOpenProc(void* user, std::int32_t* userData, ESResult* canSetPos);
    static ESResult InputCloseProc(void* user, std::int32_t userData);
    static ESResult InputGetSizeProc(void* user, std::int32_t userData, std::int32_t* size);
    static ESResult InputSeekProc(void* user, std::int32_t userData, std::int32_t* newPos, std::int32_t seekMode);
    static ESResult InputReadProc(void* user, std::int32_t userData, void* buffer, std::int32_t bytesToRead,
                                  std::int32_t* bytesRead);

    void requireInstance() const;
    // The setter rule: call the module when there is an instance, raise its
    // error code on a refusal, store the value otherwise.
    template <typename T, typename Send>
    void write(T& field, const T& value, Send send);
    [[noreturn]] void raiseLastError();
    // The refusal rule of the stream operations: raise only a code above 0.
    void refused();
    // A text query: the text, or nothing when the module refuses it.
    static std::optional<std::string> queryText(decltype(&::ESGetAbout) entry);

    TElPlayers& collection_;
    std::unique_ptr<msgwindow::MessageWindow> window_;

    std::string StoredModuleName;
    std::uint16_t VolumeLow = 0;
    std::uint16_t VolumeHigh = 0;
    std::int32_t OutputDevNum = 0;
    std::string PathToDLL;
    std::int32_t LastError = 0;
    library::Library LibraryHandle;
    ESHandle DecoderHandle = 0;
    EntryPoints ES;
    std::int32_t StartPos = 0;
    std::int32_t EndPos = 0;
    std::int32_t Priority = 0;
    std::int32_t BufferSize = 16384;
    TElSInputMode InputMode = TElSInputMode::imFile;
    std::string InputName;
    TElSOutputMode OutputMode = TElSOutputMode::omMMSystem;
    std::string OutputName;
    std::int32_t BuffersCount = 8;
    TElSOutputActionEvent OnOutputInit;
    TElSOutputActionEvent OnOutputDone;
    TElSOutputEvent OnOutput;
    TInputOpenEvent OnInputOpen;
    TInputCloseEvent OnInputClose;
    TInputGetSizeEvent OnInputGetSize;
    TInputSeekEvent OnInputSeek;
    TInputReadEvent OnInputRead;
    bool Initialized = false;
    bool UseEqualizer = false;
};

class TElPlayers {
public:
    explicit TElPlayers(TElPlayerMan& manager) : FManager(manager) {}

    TElPlayerMan& GetOwner() const { return FManager; }

    TElPlayer& Add();
    int Count() const { return static_cast<int>(items_.size()); }
    // Throw std::out_of_range for an index outside the collection.
    TElPlayer& GetItems(int Index) const;
    void SetItems(int Index, const TElPlayer& Value) { GetItems(Index).Assign(Value); }
    // Replaces every player by a copy of the players of source.
    void Assign(const TElPlayers& source);

private:
    TElPlayerMan& FManager;
    std::vector<std::unique_ptr<TElPlayer>> items_;
};

class TElPlayerMan : public QObject {
    Q_OBJECT
public:
    explicit TElPlayerMan(QObject* parent = nullptr);
    ~TElPlayerMan() override;

    TElPlayers& GetPlayers() const { return *players_; }
    // Copies value into the owned collection; the owned collection itself
    // changes nothing.
    void SetPlayers(const TElPlayers& value);

private:
    std::unique_ptr<TElPlayers> players_;
};
