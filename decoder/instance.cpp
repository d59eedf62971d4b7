// SPDX-License-Identifier: GPL-2.0-or-later
#include "decoder/instance.h"

#include "decoder/alsaoutput.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <vector>

namespace decoder {

namespace {

constexpr int32_t unityGain = 65536;

// 0xFFFF plays unchanged, 0 is silent.
int32_t gainOf(uint32_t half) {
    return static_cast<int32_t>(half + (half >> 15));
}

// Software gain: the first channel takes the left half of `volume`, the
// second the right half, any further channel their mean.
void applyVolume(int16_t* samples, int64_t frames, int channels, uint32_t volume) {
    const int32_t left = gainOf(volume & 0xFFFF);
    const int32_t right = gainOf(volume >> 16);
    if (left == unityGain && right == unityGain)
        return;
    const int32_t others = (left + right) / 2;
    for (int64_t frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < channels; ++channel, ++samples) {
            const int32_t gain = channel == 0 ? left : channel == 1 ? right : others;
            *samples = static_cast<int16_t>((*samples * gain) >> 16);
        }
    }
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

int DecoderInstance::mode() const {
    const std::lock_guard lock(modeMutex_);
    return mode_;
}

void DecoderInstance::setMode(int mode) {
    const std::lock_guard lock(modeMutex_);
    mode_ = mode;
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

void DecoderInstance::setLimits(int32_t startMs, int32_t endMs) {
    startMs_ = std::max(startMs, 0);
    endMs_ = std::max(endMs, 0);
}

bool DecoderInstance::open() {
    if (isOpen())
        return refuse(ES_ERR_MODE);
    if (inputMode_ == ES_INPUT_CALLBACK) {
        if (!inputCallbacks_.complete())
            return refuse(ES_ERR_CALLBACK);
        input_ = SoundInput::openCallbacks(inputCallbacks_);
    } else {
        input_ = SoundInput::openFile(inputName_);
    }
    if (!input_)
        return refuse(ES_ERR_INPUT);
    position_ = 0;
    nextStart_ = -1;
    setMode(ES_MODE_OPEN);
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
        output_ = makeAlsaOutput(alsaDeviceName(outputDevice_, deviceNumber_), format,
                                 bufferCount_ * bufferSize_, bufferSize_);
        break;
    }
    if (outputMode_ != ES_OUTPUT_CALLBACK && !output_)
        return refuse(ES_ERR_OUTPUT);
    streamOutputMode_ = outputMode_;
    setMode(ES_MODE_READY);
    return true;
}

bool DecoderInstance::play() {
    const int current = mode();
    if (current != ES_MODE_READY && current != ES_MODE_STOPPED)
        return refuse(ES_ERR_MODE);
    joinPlayingThread();
    if (streamOutputMode_ == ES_OUTPUT_CALLBACK) {
        if (!useOutputCallbacks_ || !outputCallbacks_.output || !outputCallbacks_.action)
            return refuse(ES_ERR_CALLBACK);
        output_ = makeCallbackOutput(outputCallbacks_, streamFormat());
    }

    const int64_t length = input_->info().frames;
    const int64_t end = endMs_ > 0 ? std::min(toFrames(endMs_), length) : length;
    const int64_t start = std::min(nextStart_ >= 0 ? nextStart_ : toFrames(startMs_), end);
    if (start != input_->frame() && !input_->seek(start))
        return refuse(ES_ERR_INPUT);
    const Span span{start, end, std::max<int64_t>(bufferSize_ / (2 * streamFormat().channels), 1)};
    nextStart_ = -1;
    seekRequest_ = -1;
    position_ = start;
    control_.reset();
    setMode(ES_MODE_PLAYING);
    try {
        thread_ = std::thread([this, span] { playThread(span); });
    } catch (const std::system_error&) {
        setMode(current);
        return refuse(ES_ERR_RESOURCES);
    }
    return true;
}

bool DecoderInstance::pause() {
    const std::lock_guard lock(modeMutex_);
    if (mode_ != ES_MODE_PLAYING)
        return refuse(ES_ERR_MODE);
    control_.request(PlayControl::Request::Pause);
    mode_ = ES_MODE_PAUSED;
    return true;
}

bool DecoderInstance::resume() {
    const std::lock_guard lock(modeMutex_);
    if (mode_ != ES_MODE_PAUSED)
        return refuse(ES_ERR_MODE);
    control_.request(PlayControl::Request::Play);
    mode_ = ES_MODE_PLAYING;
    return true;
}

bool DecoderInstance::stop() {
    const int current = mode();
    if (current != ES_MODE_PLAYING && current != ES_MODE_PAUSED && current != ES_MODE_STOPPED)
        return refuse(ES_ERR_MODE);
    control_.request(PlayControl::Request::Stop);
    joinPlayingThread();
    setMode(ES_MODE_STOPPED);
    return true;
}

bool DecoderInstance::close() {
    if (!isOpen())
        return refuse(ES_ERR_MODE);
    control_.request(PlayControl::Request::Stop);
    joinPlayingThread();
    output_.reset();
    input_.reset();
    setMode(ES_MODE_CLOSED);
    return true;
}

bool DecoderInstance::position(int32_t* ms) {
    if (!isOpen())
        return refuse(ES_ERR_MODE);
    *ms = toMs(position_);
    return true;
}

bool DecoderInstance::setPosition(int32_t ms) {
    if (!isOpen())
        return refuse(ES_ERR_MODE);
    if (!input_->seekable())
        return refuse(ES_ERR_INPUT);
    const int64_t frame = std::clamp<int64_t>(toFrames(ms), 0, input_->info().frames);
    const int current = mode();
    if (current == ES_MODE_PLAYING || current == ES_MODE_PAUSED)
        seekRequest_ = frame;
    else
        nextStart_ = frame;
    position_ = frame;
    return true;
}

bool DecoderInstance::size(int32_t* ms) {
    if (!isOpen())
        return refuse(ES_ERR_MODE);
    *ms = toMs(input_->info().frames);
    return true;
}

bool DecoderInstance::canSetPosition() const {
    return isOpen() && input_->seekable();
}

bool DecoderInstance::format(int32_t* sampleRate, int32_t* channels, int32_t* bits) {
    if (!isOpen())
        return refuse(ES_ERR_MODE);
    *sampleRate = input_->info().samplerate;
    *channels = input_->info().channels;
    *bits = 16;
    return true;
}

bool DecoderInstance::frames(int32_t* frames, int32_t* format) {
    if (!isOpen())
        return refuse(ES_ERR_MODE);
    *frames =
        static_cast<int32_t>(std::min<int64_t>(input_->info().frames, std::numeric_limits<int32_t>::max()));
    *format = input_->info().format;
    return true;
}

bool DecoderInstance::isOpen() const {
    return input_ != nullptr;
}

StreamFormat DecoderInstance::streamFormat() const {
    return {input_->info().samplerate, input_->info().channels};
}

int64_t DecoderInstance::toFrames(int32_t ms) const {
    return int64_t{ms} * input_->info().samplerate / 1000;
}

int32_t DecoderInstance::toMs(int64_t frames) const {
    const int64_t rate = input_->info().samplerate;
    const int64_t ms = frames / rate * 1000 + frames % rate * 1000 / rate;
    return static_cast<int32_t>(std::clamp<int64_t>(ms, 0, std::numeric_limits<int32_t>::max()));
}

void DecoderInstance::joinPlayingThread() {
    if (thread_.joinable())
        thread_.join();
}

void DecoderInstance::playThread(Span span) {
    const int code = playSpan(span);
    const std::lock_guard lock(modeMutex_);
    if (code != ES_ERR_NONE)
        lastError_ = code;
    mode_ = ES_MODE_STOPPED;
}

int DecoderInstance::playSpan(Span span) {
    SoundOutput& output = *output_;
    if (!output.begin())
        return ES_ERR_OUTPUT;
    const int channels = input_->info().channels;
    std::vector<int16_t> buffer(static_cast<size_t>(span.bufferFrames * channels));
    int code = ES_ERR_NONE;
    bool stopped = false;
    int64_t frame = span.start;
    for (;;) {
        if (!output.carryOn(control_)) {
            stopped = true;
            break;
        }
        if (const int64_t to = seekRequest_.exchange(-1); to >= 0) {
            if (!input_->seek(to)) {
                code = ES_ERR_INPUT;
                break;
            }
            frame = to;
        }
        const int64_t wanted = std::min(span.bufferFrames, span.end - frame);
        const int64_t got = wanted > 0 ? input_->read(buffer.data(), wanted) : 0;
        if (got <= 0) {
            code = got < 0 ? ES_ERR_INPUT : ES_ERR_NONE;
            break;
        }
        applyVolume(buffer.data(), got, channels, volume_);
        const SoundOutput::Result written = output.write(buffer.data(), got, control_);
        if (written != SoundOutput::Result::Done) {
            stopped = written == SoundOutput::Result::Stopped;
            code = stopped ? ES_ERR_NONE : ES_ERR_OUTPUT;
            break;
        }
        frame += got;
        position_ = frame - output.queuedFrames();
    }
    const bool drain = !stopped && code == ES_ERR_NONE;
    if (output.finish(drain, control_) == SoundOutput::Result::Failed && code == ES_ERR_NONE)
        code = ES_ERR_OUTPUT;
    if (drain)
        position_ = frame;
    return code;
}

} // namespace decoder
