// SPDX-License-Identifier: GPL-2.0-or-later
#include "decoder/instance.h"

#include "decoder/alsaoutput.h"
#include "decoder/threads.h"

#include <algorithm>
#include <limits>
#include <system_error>

namespace decoder {

namespace {

using std::chrono::milliseconds;

// How long ESInitStream waits for a device to open: a hung sound server
// never answers, a live one within milliseconds.
constexpr milliseconds openPatience{450};
// How long a stop waits for a playing thread on a device, which stops within
// a millisecond or two unless its server hangs.
constexpr milliseconds stopPatience{12};

bool onDevice(int32_t outputMode) {
    return outputMode == ES_OUTPUT_DEVICE || outputMode == ES_OUTPUT_DEVICE2;
}

} // namespace

DecoderInstance::~DecoderInstance() {
    if (isOpen())
        close();
}

bool DecoderInstance::refuse(int code) {
    lastError_ = code;
    return false;
}

int DecoderInstance::lastError() {
    refresh();
    return lastError_;
}

int DecoderInstance::mode() {
    refresh();
    return mode_;
}

void DecoderInstance::refresh() {
    if (!run_ || (mode_ != ES_MODE_PLAYING && mode_ != ES_MODE_PAUSED))
        return;
    if (const std::optional<int> code = run_->ended()) {
        mode_ = ES_MODE_STOPPED;
        if (*code != ES_ERR_NONE)
            lastError_ = *code;
    }
}

bool DecoderInstance::setInputMode(int32_t mode) {
    if (mode != ES_INPUT_FILE && mode != ES_INPUT_CALLBACK)
        return refuse(ES_ERR_NOT_IMPLEMENTED);
    inputMode_ = mode;
    return true;
}

bool DecoderInstance::setOutputMode(int32_t mode) {
    if (mode < ES_OUTPUT_DEVICE || mode > ES_OUTPUT_CALLBACK)
        return refuse(ES_ERR_NOT_IMPLEMENTED);
    outputMode_ = mode;
    return true;
}

void DecoderInstance::setBuffers(int32_t count, int32_t size) {
    bufferCount_ = std::clamp(count, 2, 64);
    bufferSize_ = std::clamp(size, 512, 1 << 20);
}

void DecoderInstance::setVolume(uint32_t volume) {
    if (volume_->exchange(volume) != volume && run_)
        run_->control().wake();
}

void DecoderInstance::setLimits(int32_t startMs, int32_t endMs) {
    startMs_ = std::max(startMs, 0);
    endMs_ = std::max(endMs, 0);
}

bool DecoderInstance::open() {
    if (isOpen())
        return refuse(ES_ERR_MODE);
    auto input = std::make_shared<SharedInput>();
    if (inputMode_ == ES_INPUT_CALLBACK) {
        if (!inputCallbacks_.complete())
            return refuse(ES_ERR_CALLBACK);
        input->input = SoundInput::openCallbacks(inputCallbacks_);
    } else {
        input->input = SoundInput::openFile(inputName_);
    }
    if (!input->input)
        return refuse(ES_ERR_INPUT);
    input_ = std::move(input);
    position_ = 0;
    nextStart_ = -1;
    mode_ = ES_MODE_OPEN;
    return true;
}

bool DecoderInstance::initStream() {
    if (mode() != ES_MODE_OPEN)
        return refuse(ES_ERR_MODE);
    const StreamFormat format = streamFormat();
    switch (outputMode_) {
    case ES_OUTPUT_FILE:
        output_ = makeFileOutput(outputName_, format);
        break;
    case ES_OUTPUT_CALLBACK:
        // Made by play(), with the callbacks of that moment.
        break;
    default:
        deviceName_ = alsaDeviceName(outputDevice_, deviceNumber_);
        output_ = openAlsaOutputWithin(deviceName_, format, openPatience);
        break;
    }
    if (outputMode_ != ES_OUTPUT_CALLBACK && !output_)
        return refuse(ES_ERR_OUTPUT);
    streamOutputMode_ = outputMode_;
    mode_ = ES_MODE_READY;
    return true;
}

bool DecoderInstance::play() {
    const int current = mode();
    if (current != ES_MODE_READY && current != ES_MODE_STOPPED)
        return refuse(ES_ERR_MODE);
    endRun();
    if (streamOutputMode_ == ES_OUTPUT_CALLBACK) {
        if (!useOutputCallbacks_ || !outputCallbacks_.output || !outputCallbacks_.action)
            return refuse(ES_ERR_CALLBACK);
        output_ = makeCallbackOutput(outputCallbacks_, streamFormat());
    }

    const int64_t length = info().frames;
    PlayRun::Span span;
    // Without an end limit the run reads to the input's own end.
    span.end = endMs_ > 0 ? toFrames(endMs_) : -1;
    span.start = std::min(nextStart_ >= 0 ? nextStart_ : toFrames(startMs_), span.end >= 0 ? span.end : length);
    span.bufferFrames = std::max<int64_t>(bufferSize_ / (2 * info().channels), 1);
    // A device takes what it has room for whatever the buffer size: tiny
    // buffers would only cost a loop each; the device's queue stays as short.
    if (onDevice(streamOutputMode_))
        span.bufferFrames = std::max<int64_t>(span.bufferFrames, info().sampleRate / 20);
    {
        const std::lock_guard lock(input_->mutex);
        if (span.start != input_->input->frame() && !input_->input->seek(span.start))
            return refuse(ES_ERR_INPUT);
    }
    std::function<std::unique_ptr<SoundOutput>()> reopen;
    if (onDevice(streamOutputMode_))
        reopen = [device = deviceName_, format = streamFormat()] { return openAlsaOutput(device, format); };
    // The playing thread runs the module's code beside the caller: from now
    // on nothing unloads the module under it, whatever the caller does.
    pinModule();
    try {
        run_ = std::make_shared<PlayRun>(input_, std::move(output_), std::move(reopen), onDevice(streamOutputMode_),
                                         volume_, info().channels, span);
        thread_ = std::thread([run = run_] { run->play(); });
    } catch (const std::system_error&) {
        if (run_)
            output_ = run_->takeOutput();
        run_.reset();
        return refuse(ES_ERR_RESOURCES);
    }
    nextStart_ = -1;
    position_ = span.start;
    mode_ = ES_MODE_PLAYING;
    return true;
}

bool DecoderInstance::pause() {
    if (mode() != ES_MODE_PLAYING)
        return refuse(ES_ERR_MODE);
    run_->control().request(PlayControl::Request::Pause);
    mode_ = ES_MODE_PAUSED;
    return true;
}

bool DecoderInstance::resume() {
    if (mode() != ES_MODE_PAUSED)
        return refuse(ES_ERR_MODE);
    run_->control().request(PlayControl::Request::Play);
    mode_ = ES_MODE_PLAYING;
    return true;
}

bool DecoderInstance::stop() {
    const int current = mode();
    if (current != ES_MODE_PLAYING && current != ES_MODE_PAUSED && current != ES_MODE_STOPPED)
        return refuse(ES_ERR_MODE);
    endRun();
    mode_ = ES_MODE_STOPPED;
    return true;
}

bool DecoderInstance::close() {
    if (!isOpen())
        return refuse(ES_ERR_MODE);
    refresh();
    endRun();
    dispose(std::move(output_));
    {
        // A thread left to end on its own finds no input any more; the
        // close callback runs here, before ESClose returns.
        const std::lock_guard lock(input_->mutex);
        input_->input.reset();
    }
    input_.reset();
    mode_ = ES_MODE_CLOSED;
    return true;
}

void DecoderInstance::endRun() {
    if (!run_)
        return;
    run_->control().request(PlayControl::Request::Stop);
    // The callbacks and a file end at once, and must not be called once the
    // caller moved on: their thread is always joined.
    const auto patience = run_->mayHang() ? std::optional(stopPatience) : std::nullopt;
    if (run_->waitFinished(patience)) {
        thread_.join();
        output_ = run_->takeOutput();
    } else {
        // The thread ends on its own once its device returns (the module
        // stays in memory since the first ESPlay).
        thread_.detach();
    }
    position_ = run_->position();
    run_.reset();
}

bool DecoderInstance::position(int32_t* ms) {
    if (!isOpen())
        return refuse(ES_ERR_MODE);
    *ms = toMs(run_ ? run_->position() : position_);
    return true;
}

bool DecoderInstance::setPosition(int32_t ms) {
    if (!isOpen())
        return refuse(ES_ERR_MODE);
    if (!input_->input->seekable())
        return refuse(ES_ERR_INPUT);
    const int64_t frame = std::clamp<int64_t>(toFrames(ms), 0, info().frames);
    const int current = mode();
    if (run_ && (current == ES_MODE_PLAYING || current == ES_MODE_PAUSED)) {
        run_->requestSeek(frame);
    } else {
        nextStart_ = frame;
        if (run_)
            endRun();
        position_ = frame;
    }
    return true;
}

bool DecoderInstance::size(int32_t* ms) {
    if (!isOpen())
        return refuse(ES_ERR_MODE);
    *ms = toMs(info().frames);
    return true;
}

bool DecoderInstance::canSetPosition() const {
    return isOpen() && input_->input->seekable();
}

bool DecoderInstance::format(int32_t* sampleRate, int32_t* channels, int32_t* bits) {
    if (!isOpen())
        return refuse(ES_ERR_MODE);
    *sampleRate = info().sampleRate;
    *channels = info().channels;
    *bits = 16;
    return true;
}

bool DecoderInstance::frames(int32_t* frames, int32_t* format) {
    if (!isOpen())
        return refuse(ES_ERR_MODE);
    *frames = static_cast<int32_t>(std::min<int64_t>(info().frames, std::numeric_limits<int32_t>::max()));
    *format = info().format;
    return true;
}

int64_t DecoderInstance::toFrames(int32_t ms) const {
    return int64_t{ms} * info().sampleRate / 1000;
}

int32_t DecoderInstance::toMs(int64_t frames) const {
    const int64_t rate = info().sampleRate;
    const int64_t ms = frames / rate * 1000 + frames % rate * 1000 / rate;
    return static_cast<int32_t>(std::clamp<int64_t>(ms, 0, std::numeric_limits<int32_t>::max()));
}

} // namespace decoder
