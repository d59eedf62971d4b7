// SPDX-License-Identifier: GPL-2.0-or-later
/* PakVista.dll: the decoder module of PakVista's sound player.
 *
 * A shared library (the file keeps the name "PakVista.dll" that the player
 * looks for in the program folder) that decodes sound files and plays them on
 * a thread of its own. The player binds the 41 entry points below by name at
 * run time (dlopen/dlsym) and creates one instance with ESInitModule.
 *
 * Types
 *   ESHandle   a 32-bit instance handle; 0 is never a valid handle.
 *   ESBool     a Boolean handed TO the module: 32 bits, only the low byte
 *              counts (0 false, anything else true).
 *   ESResult   a Boolean handed BACK by the module, as a result or through a
 *              pointer: one byte, 0 false, anything else true.
 *   Texts      zero-terminated 8-bit texts; an empty text is a pointer to "",
 *              never NULL. File names are handed to the system unchanged.
 *   User data  pointer-sized, handed back unchanged to the callbacks.
 *
 * Threads
 *   The entry points of one instance are called from one thread at a time
 *   (the player's); distinct instances are independent. No entry point
 *   waits on a sound server: a device is opened by a thread of the module
 *   (ESInitStream waits for it half a second at most, then refuses with
 *   code 6), played by the playing thread, and closed by a thread of the
 *   module. A playing stream runs on a thread of the module: ESPlay returns
 *   at once; ESStop, ESClose and ESDeInitModule stop that thread, waiting a
 *   few milliseconds for it; a thread that a hung server keeps waiting
 *   longer is left to end on its own, with the device it holds, which it
 *   closes once the server returns (the next ESPlay opens the device again).
 *   From the first ESPlay on (or once a thread of its own outlives the call
 *   that started it) the module keeps itself in memory for the rest of the
 *   process, so that a thread of its own never loses its code, even to a
 *   caller that unloads the module while a sound plays.
 *   The output callbacks (mode ES_OUTPUT_CALLBACK) are called on the playing
 *   thread only, and never after ESStop, ESClose or ESDeInitModule returned.
 *   The input callbacks (mode ES_INPUT_CALLBACK) are called on the caller's
 *   thread from ESOpen, ESPlay, ESClose and ESDeInitModule, and on the
 *   playing thread while it plays. What the callbacks' user data points to
 *   must live until ESClose or ESDeInitModule has returned.
 *
 * Settings
 *   Setting entries are accepted in any state and used by the next stream
 *   operation that needs them: input mode, name and callbacks by ESOpen;
 *   output mode, name, device and the device's buffers by ESInitStream;
 *   limits, buffer size, output callbacks and ESUseOutCB by ESPlay. The
 *   volume applies at once: on a device it is heard once the device's short
 *   queue has played out (under 0.1 s), as a pause or a new position is.
 *   An input or output mode outside the enumerations below is refused with
 *   code 1.
 *
 * Errors
 *   An entry that returns false records an error code, which ESLastError
 *   reports until the next refusal: the codes below, the same as the
 *   player's message table. A playing thread that ends on a failure records
 *   its code the same way (5 when the input fails or is damaged, 6 when the
 *   device or an output callback fails) and the mode becomes
 *   ES_MODE_STOPPED. For an unknown handle the entries do nothing and return
 *   false, ESGetPlayerMode returns 0 and ESLastError returns 4. A NULL
 *   pointer where a result is to be written is refused with code 3.
 *
 * Player modes (ESGetPlayerMode): the low byte is 0 while no stream is open.
 */
#ifndef PAKVISTA_DECODER_H
#define PAKVISTA_DECODER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ESHandle;
typedef int32_t ESBool;
typedef uint8_t ESResult;

/* Error codes reported by ESLastError. */
enum {
    ES_ERR_NONE = 0,            /* No error */
    ES_ERR_NOT_IMPLEMENTED = 1, /* Requested operation is not implemented in the decoder */
    ES_ERR_MODE = 2,            /* Incorrect decoder mode (wrong state for the call) */
    ES_ERR_INTERNAL = 3,        /* Internal decoder error */
    ES_ERR_HANDLE = 4,          /* Invalid object handle passed to decoder */
    ES_ERR_INPUT = 5,           /* Input stream failure (missing, unreadable or damaged file) */
    ES_ERR_OUTPUT = 6,          /* Output device failure */
    ES_ERR_MEMORY = 7,          /* Not enough memory to perform an operation */
    ES_ERR_RESOURCES = 8,       /* Decoder failed to allocate resources (thread) */
    ES_ERR_CALLBACK = 9         /* One of callback functions needed to perform an operation not defined */
};

/* Input modes (ESSetInputMode). */
enum { ES_INPUT_FILE = 0, ES_INPUT_CALLBACK = 1 };
/* Output modes (ESSetOutputMode): 0 and 2 both play on an ALSA device (see
 * ESSetOutputDev), opened without blocking, so that a missing or busy device
 * fails ESInitStream at once with code 6; every frame of a sound reaches the
 * device, also when its server starts the stream late; 1 writes a 16-bit PCM WAV file
 * named by ESSetOutputName (created by ESInitStream, written anew by each
 * ESPlay, complete once the mode is ES_MODE_STOPPED); 3 hands the samples to
 * the output callbacks: OutputActionProc(true) before the first buffer,
 * OutputProc once per buffer (16-bit interleaved samples, size in bytes, at
 * most the buffer size of ESSetBuffers), OutputActionProc(false) after the
 * last one, also when playing is stopped. A callback returning false ends
 * playing with code 6 (no OutputActionProc(false) follows a refused
 * OutputActionProc(true)). Mode 3 needs ESUseOutCB(true) and both output
 * callbacks; without them ESPlay is refused with code 9. */
enum { ES_OUTPUT_DEVICE = 0, ES_OUTPUT_FILE = 1, ES_OUTPUT_DEVICE2 = 2, ES_OUTPUT_CALLBACK = 3 };

/* Player modes (ESGetPlayerMode). ESPlay plays from ES_MODE_READY or
 * ES_MODE_STOPPED; ESPause from ES_MODE_PLAYING; ESResume from
 * ES_MODE_PAUSED; ESStop from playing, paused or stopped; ESClose from any
 * mode but ES_MODE_CLOSED. Other calls are refused with code 2. */
enum {
    ES_MODE_CLOSED = 0,  /* no stream open */
    ES_MODE_OPEN = 1,    /* ESOpen succeeded: input open, format known */
    ES_MODE_READY = 2,   /* ESInitStream succeeded: output prepared */
    ES_MODE_PLAYING = 3, /* ESPlay: the playing thread runs */
    ES_MODE_PAUSED = 4,  /* ESPause */
    ES_MODE_STOPPED = 5  /* played to the end, or ESStop; ESPlay plays again from the start limit */
};

/* Volume: a 32-bit value of two 16-bit halves, 0 silent to 0xFFFF full
 * (the default), applied to the samples (software gain: 0x8000 halves them).
 * ESGetVolume delivers the left channel in the low half and the right channel
 * in the high half; ESSetVolume takes them exchanged: left in the HIGH half,
 * right in the LOW half. (The player hands back what it read with the halves
 * swapped, so a read followed by a write keeps the volume.) The first
 * channel of a sound is left, the second right, further channels take the
 * mean of both halves; a mono sound takes the left half. */

/* Callbacks. Output callbacks take the user data last, input callbacks first. */
typedef ESResult (*ESOutputProc)(void* sampleData, int32_t bits, int32_t channels, int32_t sampleRate,
                                 int32_t size, void* user);
typedef ESResult (*ESOutputActionProc)(ESBool init, void* user);
typedef ESResult (*ESInputOpenProc)(void* user, int32_t* userData, ESResult* canSetPos);
typedef ESResult (*ESInputCloseProc)(void* user, int32_t userData);
typedef ESResult (*ESInputGetSizeProc)(void* user, int32_t userData, int32_t* size);
/* seekMode: 0 from the start, 1 from the current position, 2 from the end;
 * *newPos holds the offset on entry and the new position on return. */
typedef ESResult (*ESInputSeekProc)(void* user, int32_t userData, int32_t* newPos, int32_t seekMode);
typedef ESResult (*ESInputReadProc)(void* user, int32_t userData, void* buffer, int32_t bytesToRead,
                                    int32_t* bytesRead);

/* The 41 entry points, in the player's binding order. Positions, limits and
 * sizes are in milliseconds of sound, counted from the start of the stream. */
ESHandle ESInitModule(void);                                  /* 0 on failure */
void ESDeInitModule(ESHandle h);                              /* stops, closes, frees */
ESResult ESOpen(ESHandle h);                                  /* opens the input, reads its format */
ESResult ESClose(ESHandle h);                                 /* stops and closes the stream */
ESResult ESInitStream(ESHandle h);                            /* prepares the output */
ESResult ESPlay(ESHandle h);                                  /* starts the playing thread, returns at once */
ESResult ESPause(ESHandle h);
ESResult ESResume(ESHandle h);
ESResult ESStop(ESHandle h);                                  /* stops playing; the stream stays open */
ESResult ESGetPos(ESHandle h, int32_t* position);             /* what is heard; code 2 with no stream */
ESResult ESSetPos(ESHandle h, int32_t position);              /* see below */
ESResult ESGetAbout(char* buffer, int32_t* length);           /* text queries: see below */
ESResult ESGetName(char* buffer, int32_t* length);
int32_t ESGetVersion(void);                                   /* 0x0100 for 1.0 */
ESResult ESSetInputMode(ESHandle h, int32_t mode);
ESResult ESSetOutputMode(ESHandle h, int32_t mode);
ESResult ESSetInputName(ESHandle h, const char* name);
ESResult ESSetOutputName(ESHandle h, const char* name);
ESResult ESSetOutputDev(ESHandle h, const char* device);      /* ALSA device name; "" for the default: see below */
int32_t ESGetPlayerMode(ESHandle h);
ESResult ESGetSize(ESHandle h, int32_t* length);              /* length of the open stream */
int32_t ESLastError(ESHandle h);
ESResult ESSetBuffers(ESHandle h, int32_t count, int32_t size); /* see below; default 8 x 16384 bytes */
ESResult ESSetPriority(ESHandle h, int32_t priority);         /* accepted and not needed: decoding is light */
ESResult ESSetLimits(ESHandle h, int32_t start, int32_t end); /* see below */
void ESSetOutCB(ESHandle h, ESOutputProc output, ESOutputActionProc action, void* user);
ESResult ESGetExts(char* buffer, int32_t* length);
ESResult ESGetInfo1(ESHandle h, int32_t* sampleRate, int32_t* channels, int32_t* bits); /* bits: 16, as handed out */
ESResult ESGetInfo2(ESHandle h, int32_t* frames, int32_t* format); /* libsndfile SF_FORMAT_* of the input */
ESResult ESGetVolume(ESHandle h, uint32_t* volume);
void ESSetVolume(ESHandle h, uint32_t volume);
ESResult ESCanSetVolume(ESHandle h, ESResult* can);           /* writes true, in every output mode */
ESResult ESSetDevNum(ESHandle h, int32_t device);             /* ALSA card number; 0 or less the default */
void ESSetInCB(ESHandle h, ESInputOpenProc open, ESInputCloseProc close, ESInputGetSizeProc getSize,
               ESInputSeekProc seek, ESInputReadProc read, void* user);
ESResult ESCanSetPos(ESHandle h, ESResult* can);              /* false with no stream or a forward-only input */
ESResult ESCanPause(ESHandle h, ESResult* can);               /* writes true */
void ESSetWindow(ESHandle h, uintptr_t window);               /* accepted; the module posts nothing */
void ESUseOutCB(ESHandle h, ESBool use);
ESResult ESHasEQ(ESHandle h, ESResult* has);                  /* writes false */
ESResult ESUseEQ(ESHandle h, ESBool use);                     /* no equaliser: refused, code 1 */
ESResult ESEQ(ESHandle h, int32_t band, int32_t gain);        /* refused, code 1 */

/* ESSetOutputDev, ESSetDevNum: ESInitStream opens the device named by
 * ESSetOutputDev when not empty, else card N as "plughw:N" when ESSetDevNum
 * gave N > 0, else the device named by $PAKVISTA_AUDIO_DEVICE when set, else
 * "default" (which reaches PulseAudio or PipeWire on desktops). The device
 * plays at the sound's own rate; one that lacks it (a "hw:" device) gets the
 * sound through ALSA's converter ("plug"), or the stream is refused with
 * code 6. A device that takes no frame for 6 s, or that fails, ends the
 * sound with code 6 (a vanished server at once).
 *
 * ESSetBuffers: `size` bytes of samples per buffer (512 to 1 MiB): what the
 * output callbacks get at a time; `count` (2 to 64) is accepted. Other
 * values are brought into those ranges. A device queues about 90 ms
 * whatever they say: short enough for the controls, long enough for a
 * busy machine.
 *
 * ESSetLimits: ESPlay plays from `start` to `end`, or to the end of the
 * stream when `end` is 0 or past it; negative values count as 0. A start at
 * or past the end plays nothing: the mode goes straight to ES_MODE_STOPPED.
 *
 * ESSetPos: while playing or paused, playing goes on from `position`;
 * otherwise the next ESPlay starts there instead of the start limit.
 * Refused with code 2 with no stream open and with code 5 when the input
 * cannot seek.
 *
 * Input callbacks: positions and sizes are 32-bit, so such an input is at
 * most 2 GiB long. An input whose InputOpenProc sets CanSetPos to false is
 * read forward only; the module keeps its first 64 KiB so that reading the
 * header can look back. FLAC and Ogg play that way; libsndfile looks for
 * more chunks past a WAV file's data, so such a WAV stream ends with code 5.
 *
 * Sound files: libsndfile decodes WAV, FLAC, Ogg Vorbis, Opus and the other
 * formats it reads, at the source's level whatever its sample format (8 to
 * 32-bit integers, float, double); libmpg123 decodes MPEG audio (MP3), to
 * its real end even when the file has no length in its header (a VBR file
 * without a Xing frame).
 *
 * Text queries (ESGetAbout, ESGetName, ESGetExts): called with a NULL buffer,
 * they set *length to the text's length without its terminating zero and
 * return true; called with a buffer of *length bytes, they copy at most
 * *length - 1 characters and a zero, set *length to the length copied and
 * return true, or false when the buffer is too small for the whole text.
 * ESGetExts lists extensions without dots, separated by ';' ("wav;flac;ogg;
 * oga;opus;mp3"). */

#ifdef __cplusplus
}
#endif

#endif
